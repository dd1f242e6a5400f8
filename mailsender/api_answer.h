// The mail APIs' answers as plain data: the one reader of their JSON in this folder (Microsoft
// Graph's and the Gmail API's errors, a message's id, an upload session's address), and the one
// writer of the JSON we send them. Plain C++, no system calls.
#pragma once

#include <cstdint>
#include <string>

namespace kestrova {

// An API's refusal in its own words: Graph's error.code and error.message; the Gmail API's
// error.status and error.message, with the first of its errors[].reason. Empty where the answer
// has none (or is no JSON).
struct ApiError {
    std::string code;
    std::string message;
    std::string reason;
};
ApiError ReadApiError(const std::string& body);

// A text field at the top of a JSON object ("id", "uploadUrl"); empty when there is none.
std::string ReadTextField(const std::string& body, const char* name);

// Graph's request that adds a file attachment to a draft at once (a file under 3 MiB): the JSON
// before the file's content in base64 and the JSON after it.
struct JsonAround {
    std::string before, after;
};
JsonAround FileAttachmentRequest(const std::string& utf8Name, const std::string& contentType);

// Graph's createUploadSession request for a file attachment.
std::string UploadSessionRequest(const std::string& utf8Name, std::uint64_t size, const std::string& contentType);

}  // namespace kestrova
