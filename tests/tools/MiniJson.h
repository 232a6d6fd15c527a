// A strict little JSON reader for the tests: parses one value and fails on
// anything that is not JSON.
#ifndef QDX_TESTS_TOOLS_MINIJSON_H
#define QDX_TESTS_TOOLS_MINIJSON_H

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;

    const JsonValue &operator[](const std::string &key) const
    {
        const auto it = object.find(key);
        if (kind != Object || it == object.end())
            throw std::runtime_error("no key " + key);
        return it->second;
    }
    const JsonValue &operator[](std::size_t i) const
    {
        if (kind != Array || i >= array.size())
            throw std::runtime_error("no element " + std::to_string(i));
        return array[i];
    }
    bool has(const std::string &key) const { return kind == Object && object.count(key) != 0; }
};

// Throws std::runtime_error on malformed text or trailing characters.
JsonValue parseJson(const std::string &text);

#endif
