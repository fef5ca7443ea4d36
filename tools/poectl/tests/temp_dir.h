// A directory of one test's own under gtest's temporary directory, removed
// with its files when the test ends: two runs of the suite at once, or two
// cases in parallel processes, never share a file.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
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
    // A test may have taken the write permission away; what it made in the
    // directory is files, FIFOs, links and empty directories.
    ~TempDir()
    {
        ::chmod(path_.c_str(), 0700);
        for (const std::string &f : files()) {
            const std::string p = path_ + "/" + f;
            if (::unlink(p.c_str()) != 0) {
                ::rmdir(p.c_str());
            }
        }
        ::rmdir(path_.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const
    {
        return path_;
    }
    // The path of a name in the directory; nothing is made.
    std::string file(const std::string &name) const
    {
        return path_ + "/" + name;
    }
    // A file of the directory with these bytes.
    std::string file(const std::string &name, const std::string &text) const
    {
        const std::string p = file(name);
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string dir(const std::string &name) const
    {
        const std::string p = file(name);
        ::mkdir(p.c_str(), 0700);
        return p;
    }
    std::string fifo(const std::string &name) const
    {
        const std::string p = file(name);
        ::mkfifo(p.c_str(), 0600);
        return p;
    }
    std::string link(const std::string &name, const std::string &target) const
    {
        const std::string p = file(name);
        EXPECT_EQ(::symlink(target.c_str(), p.c_str()), 0);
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
