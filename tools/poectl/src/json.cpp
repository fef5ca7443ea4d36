// JSON output.
#include "json.h"

#include <cstdio>

namespace poectl::json {

// For arrays only: it adds no key, and an object needs keys_ and items_ to stay the same length.
// The reference returned holds until the next element is added, which may move them all.
Value &Value::push(Value v)
{
    items_.push_back(std::move(v));
    return items_.back();
}

// keys_[i] belongs to items_[i]. An earlier key keeps its place and gets the new value: setting a
// to 3 in {"a":1,"b":2} gives {"a":3,"b":2}. The search is linear, and the reference may dangle
// after the next new key.
Value &Value::set(std::string_view key, Value v)
{
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            items_[i] = std::move(v);
            return items_[i];
        }
    }
    keys_.emplace_back(key);
    items_.push_back(std::move(v));
    return items_.back();
}

void Value::merge(const Value &other)
{
    for (size_t i = 0; i < other.keys_.size(); ++i) {
        set(other.keys_[i], other.items_[i]);
    }
}

// Null for a missing key, and for any value that is not an object, as that has no keys. The
// pointer is good only until this value is changed.
const Value *Value::get(std::string_view key) const
{
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            return &items_[i];
        }
    }
    return nullptr;
}

// Bytes from 0x80 up are copied as they are, so the result is valid JSON only if s is valid UTF-8.
std::string quote(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof(buf), "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

void Value::write(std::string &out, int indent) const
{
    // indent is the column of the line this value starts on. Its elements go two further in and
    // its closing bracket back at indent: with 0, elements at column 2 and the bracket at 0. The
    // caller has already written the padding before the value itself.
    const std::string pad(indent < 0 ? 0 : static_cast<size_t>(indent + 2), ' ');
    const std::string end_pad(indent < 0 ? 0 : static_cast<size_t>(indent), ' ');
    switch (kind_) {
    case Kind::kNull:
        out += "null";
        break;
    case Kind::kBool:
        out += int_ != 0 ? "true" : "false";
        break;
    case Kind::kInt:
        out += std::to_string(int_);
        break;
    case Kind::kString:
        out += quote(str_);
        break;
    case Kind::kArray:
    case Kind::kObject: {
        const bool obj = kind_ == Kind::kObject;
        // An empty container stays on one line in both layouts.
        if (items_.empty()) {
            out += obj ? "{}" : "[]";
            break;
        }
        // The negative indent is handed down unchanged, so everything nested is written on the
        // same line too.
        if (indent < 0) {
            out += obj ? "{" : "[";
            for (size_t i = 0; i < items_.size(); ++i) {
                if (obj) {
                    out += quote(keys_[i]) + ":";
                }
                items_[i].write(out, indent);
                out += i + 1 < items_.size() ? "," : "";
            }
            out += obj ? "}" : "]";
            break;
        }
        out += obj ? "{\n" : "[\n";
        for (size_t i = 0; i < items_.size(); ++i) {
            out += pad;
            if (obj) {
                out += quote(keys_[i]) + ": ";
            }
            items_[i].write(out, indent + 2);
            out += i + 1 < items_.size() ? ",\n" : "\n";
        }
        out += end_pad + (obj ? "}" : "]");
        break;
    }
    }
}

std::string Value::dump() const
{
    std::string out;
    write(out, 0);
    out += '\n';
    return out;
}

std::string Value::line() const
{
    std::string out;
    write(out, -1);
    out += '\n';
    return out;
}

// Works on the finished text and does not parse it. Indenting each line by two is harmless to
// strings, because quote writes a newline inside one as \n and never as a real line break.
std::string array_of(const std::vector<std::string> &docs)
{
    std::string out = "[";
    for (size_t i = 0; i < docs.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        // Every line of the document indented, without its final line end.
        const std::string &doc = docs[i];
        size_t start = 0;
        bool first = true;
        // A final newline puts start at doc.size(), which ends the loop without an empty line; the
        // comma then follows the last bracket directly.
        while (start < doc.size()) {
            size_t end = doc.find('\n', start);
            if (end == std::string::npos) {
                end = doc.size();
            }
            if (!first) {
                out += '\n';
            }
            out += "  ";
            out.append(doc, start, end - start);
            first = false;
            start = end + 1;
        }
    }
    // No documents give "[]" on one line; otherwise the bracket closes on a line of its own.
    out += docs.empty() ? "]\n" : "\n]\n";
    return out;
}

} // namespace poectl::json
