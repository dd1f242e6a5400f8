// The window's words of a failed send, made from its facts alone (never from the mail layer's
// sentences): the sentence of a secure connection that failed, and what to do, naming the window's
// fields by their labels.
#pragma once

#include "mail.h"

#include <string>
#include <vector>

namespace kestrova {

// The "what to do" line in the window's words, or empty for a failure not in the table.
std::wstring WindowAdvice(const FailureFacts& facts);

// "Not sent: ..." (the description, or for a secure connection that failed the window's sentence
// and "Detail: " with libcurl's words), then what to do.
std::vector<std::wstring> WindowFailureLines(const FailureFacts& facts, const std::wstring& description);

// Why the value proxy is refused (ReadProxyWay's refusal), naming the fields by their labels.
std::wstring ProxyRefusalWords(ProxyRefusal why);

}  // namespace kestrova
