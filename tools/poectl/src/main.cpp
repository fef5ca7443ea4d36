// poectl's entry point: everything happens in poectl::run.
#include <iostream>

#include "poectl.h"

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    return poectl::run(args, std::cout, std::cerr);
}
