#include "base64.h"

namespace kestrova {

void AppendBase64(std::string& out, const char* data, size_t size) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 2 < size; i += 3) {
        unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < size) {
        unsigned v = bytes[i] << 16;
        if (i + 1 < size) v |= bytes[i + 1] << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
}

std::string Base64(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    AppendBase64(out, bytes.data(), bytes.size());
    return out;
}

bool DecodeBase64(const std::string& text, std::string* bytes) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    size_t end = text.find_last_not_of('=');
    end = end == std::string::npos ? 0 : end + 1;
    if (text.size() - end > 2) return false;
    for (size_t i = 0; i < end; ++i) {
        size_t v = kAlphabet.find(text[i]);
        if (v == std::string::npos) return false;
        // Older bits may fall off the top, as at most the low 12 are still needed.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    *bytes = std::move(out);
    return true;
}

std::string Base64Url(const std::string& bytes) {
    std::string text = Base64(bytes);
    for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
    // For empty text npos + 1 wraps to 0, so the erase stays in range.
    text.erase(text.find_last_not_of('=') + 1);
    return text;
}

std::string DecodeBase64Url(std::string text) {
    for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
    std::string bytes;
    // Empty input gives the same empty result as bad input.
    return DecodeBase64(text, &bytes) ? bytes : std::string();
}

}  // namespace kestrova
