// A directory of one test's own under gtest's temporary directory, removed
// with its files when the test ends: two runs of the suite at once, or two
// cases in parallel processes, never share a file.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace poectl::test {

class TempDir {
  public:
    TempDir()
    {
        std::string pattern = ::testing::TempDir() + "poectl-XXXXXX";
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
        EXPECT_FALSE(path_.empty()) << "mkdtemp under " << ::testing::TempDir();
    }
    ~TempDir()
    {
        for (const std::string &f : files()) {
            ::unlink((path_ + "/" + f).c_str());
        }
        ::rmdir(path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const
    {
        return path_;
    }
    // The path of a file in the directory, written with text unless empty.
    std::string file(const std::string &name, const std::string &text = {}) const
    {
        const std::string p = path_ + "/" + name;
        if (!text.empty()) {
            std::ofstream(p) << text;
        }
        return p;
    }
    // The names in the directory, "." and ".." left out.
    std::vector<std::string> files() const
    {
        std::vector<std::string> out;
        if (DIR *d = ::opendir(path_.c_str())) {
            // readdir64: a 32-bit target under an emulator meets 64-bit
            // directory offsets of the host's file system.
            while (const dirent64 *e = ::readdir64(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") {
                    out.push_back(n);
                }
            }
            ::closedir(d);
        }
        return out;
    }

  private:
    std::string path_;
};

} // namespace poectl::test
