// Plain text tables: a header row and columns padded to their widest cell,
// numbers aligned right and words left, as switch CLIs print them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace poectl {

class TextTable {
  public:
    struct Column {
        std::string title;
        bool left = false; // words; numbers are aligned right
    };

    explicit TextTable(std::vector<Column> columns) : columns_(std::move(columns)) {}
    void add(std::vector<std::string> row)
    {
        rows_.push_back(std::move(row));
    }
    bool empty() const
    {
        return rows_.empty();
    }
    std::string render() const;

  private:
    std::vector<Column> columns_;
    std::vector<std::vector<std::string>> rows_;
};

} // namespace poectl
