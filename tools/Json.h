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
    void string(const std::string &s)
    {
        text_ += '"';
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') {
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
