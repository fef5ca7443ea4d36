// A small JSON value for poectl's --json output. Objects keep their keys in
// insertion order so that the output is stable from run to run.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace poectl::json {

class Value {
  public:
    enum class Kind : uint8_t { kNull, kBool, kInt, kString, kArray, kObject };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : kind_(Kind::kBool), int_(b ? 1 : 0) {}
    Value(int v) : kind_(Kind::kInt), int_(v) {}
    Value(long v) : kind_(Kind::kInt), int_(v) {}
    Value(long long v) : kind_(Kind::kInt), int_(v) {}
    Value(unsigned v) : kind_(Kind::kInt), int_(v) {}
    Value(unsigned long v) : kind_(Kind::kInt), int_(static_cast<int64_t>(v)) {}
    Value(std::string s) : kind_(Kind::kString), str_(std::move(s)) {}
    Value(std::string_view s) : kind_(Kind::kString), str_(s) {}
    Value(const char *s) : kind_(Kind::kString), str_(s) {}

    static Value array()
    {
        Value v;
        v.kind_ = Kind::kArray;
        return v;
    }
    static Value object()
    {
        Value v;
        v.kind_ = Kind::kObject;
        return v;
    }

    // Appends to an array.
    Value &push(Value v);
    // Sets a key of an object (replacing an earlier value of the same key).
    Value &set(std::string_view key, Value v);
    // Sets every key of the object other on this object, in other's order.
    void merge(const Value &other);
    // The value of key, or null.
    const Value *get(std::string_view key) const;

    Kind kind() const
    {
        return kind_;
    }
    int64_t as_int() const
    {
        return int_;
    }
    const std::string &as_string() const
    {
        return str_;
    }
    const std::vector<Value> &items() const
    {
        return items_;
    }

    // Two-space indented text with a final newline.
    std::string dump() const;
    // The same on one line, without blanks, with a final newline: one
    // record of a stream of JSON lines.
    std::string line() const;

  private:
    // indent < 0 writes on one line.
    void write(std::string &out, int indent) const;

    Kind kind_ = Kind::kNull;
    int64_t int_ = 0;
    std::string str_;
    std::vector<Value> items_;
    std::vector<std::string> keys_;
};

// s as a JSON string literal, quotes included.
std::string quote(std::string_view s);

// Documents printed one after the other (each dump()'s text) as one: the
// array of them, each element indented by two more spaces.
std::string array_of(const std::vector<std::string> &docs);

} // namespace poectl::json
