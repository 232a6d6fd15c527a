/*
 * Reads one JSON text into the JsonValue tree the header declares, for tests that check
 * machine-readable output. parseJson builds a short-lived Parser; document() reads one value and
 * then allows only whitespace after it. value() picks the kind from the first non-blank character
 * and recurses into arrays and objects, while string(), take(), expect() and word() all advance
 * the one shared cursor i_. Every error goes through fail(), which throws std::runtime_error with
 * the reason, the cursor offset and the whole text.
 */
#include "MiniJson.h"

#include <cstdlib>

namespace {

class Parser {
public:
    explicit Parser(const std::string &text) : s_(text) {}

    // Trailing blanks are allowed, anything else is not: for "1 2" the value ends at offset 1,
    // space() moves to 2, and the parse fails there with "trailing characters".
    JsonValue document()
    {
        JsonValue v = value();
        space();
        if (i_ != s_.size())
            fail("trailing characters");
        return v;
    }

private:
    [[noreturn]] void fail(const std::string &why)
    {
        throw std::runtime_error("JSON: " + why + " at " + std::to_string(i_) + " in: " + s_);
    }
    void space()
    {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
            ++i_;
    }
    // Skips whitespace before looking, so commas, colons and closing brackets may follow blanks;
    // the cursor moves only on a match.
    bool take(char c)
    {
        space();
        if (i_ < s_.size() && s_[i_] == c) {
            ++i_;
            return true;
        }
        return false;
    }
    void expect(char c)
    {
        if (!take(c))
            fail(std::string("expected ") + c);
    }
    // Does not skip whitespace, since value() already did. compare stops at the end of the text,
    // so a cut-off "tru" simply fails to match.
    bool word(const char *w)
    {
        const std::string t(w);
        if (s_.compare(i_, t.size(), t) == 0) {
            i_ += t.size();
            return true;
        }
        return false;
    }
    std::string string()
    {
        expect('"');
        std::string out;
        // Bytes from 0x20 up are copied unchanged, so UTF-8 sequences pass through byte for byte;
        // a raw newline or tab inside the quotes fails.
        while (i_ < s_.size() && s_[i_] != '"') {
            char c = s_[i_++];
            if (static_cast<unsigned char>(c) < 0x20)
                fail("control character in string");
            if (c == '\\') {
                if (i_ >= s_.size())
                    fail("broken escape");
                c = s_[i_++];
                switch (c) {
                case '"':
                case '\\':
                case '/': out += c; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u':
                    if (i_ + 4 > s_.size())
                        fail("broken \\u");
                    out += static_cast<char>(std::strtol(s_.substr(i_, 4).c_str(), nullptr, 16));
                    i_ += 4;
                    break;
                default: fail("unknown escape");
                }
            } else {
                out += c;
            }
        }
        // When the text ends before a closing quote, the loop stops and this expect fails at the
        // end offset.
        expect('"');
        return out;
    }
    JsonValue value()
    {
        space();
        JsonValue v;
        if (i_ >= s_.size())
            fail("unexpected end");
        const char c = s_[i_];
        if (c == '{') {
            ++i_;
            v.kind = JsonValue::Object;
            if (take('}'))
                return v;
            do {
                space();
                const std::string key = string();
                expect(':');
                // emplace keeps the first value and reports false for a repeated key, which ends
                // the parse instead of overwriting.
                if (!v.object.emplace(key, value()).second)
                    fail("duplicate key " + key);
            } while (take(','));
            expect('}');
        } else if (c == '[') {
            ++i_;
            v.kind = JsonValue::Array;
            if (take(']'))
                return v;
            // A value is required before every comma: "[1,]" and "[,1]" both fail in value() with
            // "not a value".
            do
                v.array.push_back(value());
            while (take(','));
            expect(']');
        } else if (c == '"') {
            v.kind = JsonValue::String;
            v.string = string();
        } else if (word("true")) {
            v.kind = JsonValue::Bool;
            v.boolean = true;
        } else if (word("false")) {
            v.kind = JsonValue::Bool;
        } else if (word("null")) {
            v.kind = JsonValue::Null;
        } else {
            const char *start = s_.c_str() + i_;
            char *end = nullptr;
            v.number = std::strtod(start, &end);
            // Requiring a minus or a digit first rejects forms strtod would accept, such as "+1",
            // ".5" or "inf".
            if (end == start || (*start != '-' && (*start < '0' || *start > '9')))
                fail("not a value");
            v.kind = JsonValue::Number;
            // The cursor moves by exactly what strtod consumed, 5 characters for "-12.5" in
            // "-12.5]".
            i_ += static_cast<std::size_t>(end - start);
        }
        return v;
    }

    const std::string &s_;
    std::size_t i_ = 0;
};

}  // namespace

JsonValue parseJson(const std::string &text)
{
    return Parser(text).document();
}
