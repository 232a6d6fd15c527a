// A small writer of one JSON value: objects, arrays, strings, numbers and
// booleans, with the commas put in by itself.
#ifndef QDX_TOOLS_JSON_H
#define QDX_TOOLS_JSON_H

#include <cmath>
#include <cstdio>
#include <string>

class Json {
public:
    Json &beginObject() { return open('{'); }
    Json &endObject() { return close('}'); }
    Json &beginArray() { return open('['); }
    Json &endArray() { return close(']'); }

    Json &key(const std::string &name)
    {
        separate();
        string(name);
        text_ += ':';
        afterKey_ = true;
        return *this;
    }
    Json &value(const std::string &s)
    {
        separate();
        string(s);
        return *this;
    }
    Json &value(const char *s) { return value(std::string(s ? s : "")); }
    Json &value(bool b)
    {
        separate();
        text_ += b ? "true" : "false";
        return *this;
    }
    Json &value(long long n)
    {
        separate();
        text_ += std::to_string(n);
        return *this;
    }
    Json &value(double d)
    {
        separate();
        if (!std::isfinite(d)) {
            text_ += "null";
        } else {
            char buffer[40];
            std::snprintf(buffer, sizeof buffer, "%.10g", d);
            text_ += buffer;
        }
        return *this;
    }
    template <typename T> Json &field(const std::string &name, T v)
    {
        key(name);
        return value(v);
    }

    const std::string &text() const { return text_; }

private:
    Json &open(char c)
    {
        separate();
        text_ += c;
        first_ = true;
        return *this;
    }
    Json &close(char c)
    {
        text_ += c;
        first_ = false;
        return *this;
    }
    void separate()
    {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (!first_ && !text_.empty())
            text_ += ',';
        first_ = false;
    }
    // Length of the well-formed UTF-8 sequence at s[i], or 0 when there is
    // none (a stray continuation byte, a cut or overlong sequence, a
    // surrogate, a value above U+10FFFF).
    static std::size_t utf8Length(const std::string &s, std::size_t i)
    {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
        const unsigned char c = byte(i);
        const std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (n == 0 || c > 0xF4 || i + n > s.size())
            return 0;
        for (std::size_t k = 1; k < n; ++k)
            if ((byte(i + k) & 0xC0) != 0x80)
                return 0;
        const unsigned char c1 = byte(i + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) ||
            (c == 0xF4 && c1 > 0x8F))
            return 0;
        return n;
    }

    // Text from a device may hold any bytes; JSON must be UTF-8, so a byte
    // that does not belong to a well-formed sequence becomes U+FFFD.
    void string(const std::string &s)
    {
        text_ += '"';
        for (std::size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                const std::size_t n = utf8Length(s, i);
                if (n == 0) {
                    text_ += "\\ufffd";
                } else {
                    text_.append(s, i, n);
                    i += n - 1;
                }
            } else if (c == '"' || c == '\\') {
                text_ += '\\';
                text_ += static_cast<char>(c);
            } else if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                text_ += buffer;
            } else {
                text_ += static_cast<char>(c);
            }
        }
        text_ += '"';
    }

    std::string text_;
    bool first_ = true;
    bool afterKey_ = false;
};

#endif
