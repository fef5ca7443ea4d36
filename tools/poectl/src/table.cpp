// Plain text tables.
#include "table.h"

#include <algorithm>

namespace poectl {

// Measures first and prints second: one pass over titles and rows fixes each column's width, then
// one lambda formats the titles and every row to it. Widths count bytes, and cells past the last
// column are dropped.
std::string TextTable::render() const
{
    std::vector<size_t> width(columns_.size());
    for (size_t c = 0; c < columns_.size(); ++c) {
        width[c] = columns_[c].title.size();
        for (const auto &row : rows_) {
            if (c < row.size()) {
                width[c] = std::max(width[c], row[c].size());
            }
        }
    }
    std::string out;
    const auto line = [&](const std::vector<std::string> &cells) {
        std::string text;
        for (size_t c = 0; c < columns_.size(); ++c) {
            const std::string &cell = c < cells.size() ? cells[c] : std::string();
            // Cannot underflow, since width[c] is at least the size of every cell in the column; a
            // missing cell counts as empty.
            const std::string pad(width[c] - cell.size(), ' ');
            if (c != 0) {
                text += "  ";
            }
            text += columns_[c].left ? cell + pad : pad + cell;
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out += text + "\n";
    };
    std::vector<std::string> titles;
    titles.reserve(columns_.size());
    for (const auto &col : columns_) {
        titles.push_back(col.title);
    }
    line(titles);
    for (const auto &row : rows_) {
        line(row);
    }
    return out;
}

} // namespace poectl
