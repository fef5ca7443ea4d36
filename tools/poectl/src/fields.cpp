// The text and JSON of one command's fields.
#include "fields.h"

namespace poectl {

Fields &Fields::json(std::string_view key, json::Value v)
{
    // The initialiser is positional, so its seven values must stay in the order the struct
    // declares them: kind, key, value, label, text, object, table.
    Item it{Item::kJson, std::string(key), std::move(v), {}, {}, nullptr, nullptr};
    items_.push_back(std::move(it));
    return *this;
}

Fields &Fields::line(std::string text)
{
    Item it{Item::kLine, {}, {}, {}, std::move(text), nullptr, nullptr};
    items_.push_back(std::move(it));
    return *this;
}

// The line is printed exactly as given, so the caller supplies its line end.
Fields &Fields::field(std::string_view key, json::Value v, std::string line)
{
    Item it{Item::kField, std::string(key), std::move(v), {}, std::move(line), nullptr, nullptr};
    items_.push_back(std::move(it));
    return *this;
}

Fields &Fields::pair(std::string label, std::string text, std::string_view key, json::Value v)
{
    Item it{Item::kPair,     std::string(key), std::move(v), std::move(label),
            std::move(text), nullptr,          nullptr};
    items_.push_back(std::move(it));
    return *this;
}

Fields &Fields::item(std::string_view key, json::Value v, std::string line)
{
    // Later items join the first list with the same key, and their text joins it there too. With
    // item a1, line x, item a2 under one key, the text reads a1, a2, x and the JSON list holds a1
    // and a2.
    for (Item &it : items_) {
        if (it.kind == Item::kList && it.key == key) {
            it.value.push(std::move(v));
            it.text += line;
            return *this;
        }
    }
    json::Value list = json::Value::array();
    list.push(std::move(v));
    Item it{Item::kList, std::string(key), std::move(list), {}, std::move(line), nullptr, nullptr};
    items_.push_back(std::move(it));
    return *this;
}

Fields &Fields::object(std::string_view key)
{
    // The child lives on the heap, so the returned reference stays valid when items_ grows and
    // moves its elements. Calls chained on the result fill the child, not this object.
    Item it{Item::kObject, std::string(key), {}, {}, {}, std::make_unique<Fields>(), nullptr};
    items_.push_back(std::move(it));
    return *items_.back().object;
}

Fields::Row &Fields::Row::field(std::string_view key, json::Value v, std::string cell)
{
    // Cells are matched to the table's columns by position alone, so calls on a row must follow
    // the column order.
    obj_.set(key, std::move(v));
    cells_.push_back(std::move(cell));
    return *this;
}

Fields::Row &Fields::Row::json(std::string_view key, json::Value v)
{
    obj_.set(key, std::move(v));
    return *this;
}

Fields::Row &Fields::Row::cell(std::string cell)
{
    cells_.push_back(std::move(cell));
    return *this;
}

Fields::Row &Fields::Table::row()
{
    // Each row is allocated on its own, so a reference from an earlier call survives the growth of
    // rows_.
    rows_.push_back(std::make_unique<Row>());
    return *rows_.back();
}

Fields::Table &Fields::table(std::string_view key, std::vector<TextTable::Column> columns,
                             bool header_alone)
{
    // Table's constructor is private and open to Fields as a friend; std::make_unique could not
    // call it, hence the plain new.
    Item it{Item::kTable,
            std::string(key),
            {},
            {},
            {},
            nullptr,
            std::unique_ptr<Table>(new Table(std::move(columns), header_alone))};
    items_.push_back(std::move(it));
    return *items_.back().table;
}

json::Value Fields::to_json() const
{
    json::Value v = json::Value::object();
    for (const Item &it : items_) {
        switch (it.kind) {
        case Item::kJson:
        case Item::kField:
        case Item::kPair:
        case Item::kList:
            // A pair given for the text only has an empty key and must not become a member.
            if (!it.key.empty()) {
                v.set(it.key, it.value);
            }
            break;
        case Item::kObject:
            v.set(it.key, it.object->to_json());
            break;
        case Item::kTable: {
            json::Value list = json::Value::array();
            for (const auto &row : it.table->rows_) {
                list.push(row->obj_);
            }
            v.set(it.key, std::move(list));
            break;
        }
        case Item::kLine:
            break;
        }
    }
    return v;
}

// Flattens nested objects at any depth into the caller's rows, in order. Only pairs are collected:
// lines, lists and tables inside an object do not reach the text.
void Fields::pairs_text(std::vector<std::vector<std::string>> &rows) const
{
    for (const Item &it : items_) {
        if (it.kind == Item::kPair) {
            rows.push_back({it.label, it.text});
        } else if (it.kind == Item::kObject) {
            it.object->pairs_text(rows);
        }
    }
}

// Pairs wait in summary until an item with text of its own, or the end, flushes them as one
// aligned block. Pair, json, pair, line, pair gives a block of two rows, the line, then a block of
// one.
std::string Fields::to_text() const
{
    std::string out;
    std::vector<std::vector<std::string>> summary;
    const auto flush = [&] {
        if (summary.empty()) {
            return;
        }
        TextTable t({{"", true}, {"", true}});
        for (auto &row : summary) {
            t.add(std::move(row));
        }
        // The moved-from rows are still counted, so without this the next block would start with
        // them.
        summary.clear();
        // A summary has no header row.
        const std::string rendered = t.render();
        // Cuts through the first line end. Were there none, npos + 1 wraps to 0 and the whole text
        // is kept.
        out += rendered.substr(rendered.find('\n') + 1);
    };
    for (const Item &it : items_) {
        switch (it.kind) {
        case Item::kPair:
            summary.push_back({it.label, it.text});
            break;
        case Item::kObject:
            it.object->pairs_text(summary);
            break;
        case Item::kLine:
        case Item::kField:
        case Item::kList:
            flush();
            out += it.text;
            break;
        case Item::kTable: {
            // Flushing comes first to keep the order of the calls; even a table that prints
            // nothing ends the block.
            flush();
            // Rows go into a copy, so the stored table stays without rows and a second call gives
            // the same text.
            TextTable t = it.table->text_;
            for (const auto &row : it.table->rows_) {
                t.add(row->cells_);
            }
            if (!t.empty() || it.table->header_alone_) {
                out += t.render();
            }
            break;
        }
        case Item::kJson:
            break;
        }
    }
    // Pairs after the last line, list or table are still waiting here.
    flush();
    return out;
}

void Fields::print(bool json, bool json_lines, std::ostream &out) const
{
    if (json) {
        const json::Value v = to_json();
        out << (json_lines ? v.line() : v.dump());
    } else {
        out << to_text();
    }
}

} // namespace poectl
