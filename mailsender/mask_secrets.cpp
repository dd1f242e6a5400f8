#include "mask_secrets.h"

#include "mail_format.h"

#include <algorithm>
#include <utility>

namespace kestrova {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::string WithoutBlanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (!IsBlank(c)) out += c;
    }
    return out;
}

// The secret as a form field: unreserved characters as they are, the rest as %XX in upper or lower
// case, and with a blank as '+' as forms also write it.
std::vector<std::string> UrlEncodedForms(const std::string& secret) {
    std::vector<std::string> forms;
    for (const char* hex : {"0123456789ABCDEF", "0123456789abcdef"}) {
        for (bool plusForBlank : {false, true}) {
            std::string out;
            for (unsigned char c : secret) {
                bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                  c == '-' || c == '.' || c == '_' || c == '~';
                if (unreserved) {
                    out += static_cast<char>(c);
                } else if (plusForBlank && c == ' ') {
                    out += '+';
                } else {
                    out += '%';
                    out += hex[c >> 4];
                    out += hex[c & 15];
                }
            }
            forms.push_back(out);
        }
    }
    return forms;
}

// The base64 characters that the secret alone decides, wherever it stands in the encoded bytes:
// one run for each of the three positions a byte can have within its group of three. Any base64
// text holding the secret holds one of them.
std::vector<std::string> Base64Cores(const std::string& secret) {
    std::vector<std::string> cores;
    for (size_t lead = 0; lead < 3; ++lead) {
        const std::string encoded = Base64(std::string(lead, '\0') + secret);
        const size_t firstBit = 8 * lead, endBit = 8 * (lead + secret.size());
        const size_t first = (firstBit + 5) / 6, end = endBit / 6;  // characters wholly inside
        if (end > first) cores.push_back(encoded.substr(first, end - first));
    }
    return cores;
}

}  // namespace

std::string MaskSecrets(const std::string& text, const std::vector<std::string>& secrets) {
    // The text without white space, and where each of its characters stands in the text.
    std::string compact;
    std::vector<size_t> at;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!IsBlank(text[i])) {
            compact += text[i];
            at.push_back(i);
        }
    }

    std::vector<std::pair<size_t, size_t>> spans;  // [begin, end) in text
    auto maskAll = [&](const std::string& form, bool wholeBase64Word) {
        if (form.empty()) return;
        for (size_t found = compact.find(form); found != std::string::npos; found = compact.find(form, found + 1)) {
            size_t begin = at[found], end = at[found + form.size() - 1] + 1;
            if (wholeBase64Word) {
                while (begin > 0 && IsBase64Char(text[begin - 1])) --begin;
                while (end < text.size() && (IsBase64Char(text[end]) || text[end] == '=')) ++end;
            }
            spans.emplace_back(begin, end);
        }
    };

    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        maskAll(WithoutBlanks(secret), false);
        for (const std::string& form : UrlEncodedForms(secret)) maskAll(form, false);
        // A very short secret decides almost no base64 characters on its own; its encodings as a
        // whole still count.
        std::vector<std::string> cores = Base64Cores(secret);
        cores.erase(std::remove_if(cores.begin(), cores.end(), [](const std::string& c) { return c.size() < 4; }),
                    cores.end());
        if (cores.empty()) {
            const std::string whole = Base64(secret);
            cores = {whole.substr(0, whole.find('='))};
        }
        for (const std::string& core : cores) maskAll(core, true);
    }
    if (spans.empty()) return text;

    std::sort(spans.begin(), spans.end());
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < spans.size();) {
        size_t begin = spans[i].first, end = spans[i].second;
        for (++i; i < spans.size() && spans[i].first <= end; ++i) end = std::max(end, spans[i].second);
        out.append(text, copied, begin - copied);
        out += kMaskedSecret;
        copied = end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace kestrova
