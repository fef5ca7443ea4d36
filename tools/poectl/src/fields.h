// One emitter for a command's output, in text and in JSON, in the spirit of
// iproute2's print_uint(PRINT_ANY, ...): a handler hands each field over
// once, with its JSON key and its text, and the session's --json decides
// which of the two is printed. A field can also be for one of them only
// (json(): a member text does not show; line(): text JSON does not carry).
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "table.h"

namespace poectl {

class Fields {
  public:
    Fields() = default;
    Fields(const Fields &) = delete;
    Fields &operator=(const Fields &) = delete;

    // A member of the JSON object only.
    Fields &json(std::string_view key, json::Value v);
    // A line of text only (with its line end).
    Fields &line(std::string text);
    // key: v in JSON, and the same value as a line of text.
    Fields &field(std::string_view key, json::Value v, std::string line);
    // "Label  text" as a row of the text's summary (the rows given one
    // after the other are aligned as one block), and key: v in JSON; an
    // empty key gives the row in text only.
    Fields &pair(std::string label, std::string text, std::string_view key, json::Value v);
    // An item of the JSON list under key (made at its first item), and a
    // line of text.
    Fields &item(std::string_view key, json::Value v, std::string line);
    // A JSON object under key whose pairs still go to this summary.
    Fields &object(std::string_view key);

    // A table in text and a list of objects under key in JSON.
    class Row {
      public:
        // In both: key: v and the cell.
        Row &field(std::string_view key, json::Value v, std::string cell);
        // In JSON only.
        Row &json(std::string_view key, json::Value v);
        // In text only.
        Row &cell(std::string cell);

      private:
        friend class Fields;
        json::Value obj_ = json::Value::object();
        std::vector<std::string> cells_;
    };
    class Table {
      public:
        Row &row();

      private:
        friend class Fields;
        Table(std::vector<TextTable::Column> columns, bool header_alone)
            : text_(std::move(columns)), header_alone_(header_alone)
        {
        }
        TextTable text_;
        bool header_alone_;
        std::vector<std::unique_ptr<Row>> rows_;
    };
    // header_alone: the text prints the header also when no row follows.
    Table &table(std::string_view key, std::vector<TextTable::Column> columns,
                 bool header_alone = false);

    // The JSON members in order, and the text.
    json::Value to_json() const;
    std::string to_text() const;
    // Prints the JSON object (one line for a stream of JSON lines) or the
    // text, as the options ask.
    void print(bool json, bool json_lines, std::ostream &out) const;

  private:
    struct Item {
        enum Kind : uint8_t { kJson, kLine, kField, kPair, kObject, kTable, kList } kind;
        std::string key;
        json::Value value;
        std::string label;
        std::string text;
        std::unique_ptr<Fields> object;
        std::unique_ptr<Table> table;
    };
    void pairs_text(std::vector<std::vector<std::string>> &rows) const;
    std::vector<Item> items_;
};

} // namespace poectl
