#include "api_answer.h"

#include "json_field.h"

#include <nlohmann/json.hpp>

namespace kestrova {

namespace {

nlohmann::json Parse(const std::string& body) {
    nlohmann::json json = nlohmann::json::parse(body, nullptr, false);
    return json.is_object() ? json : nlohmann::json::object();
}

}  // namespace

ApiError ReadApiError(const std::string& body) {
    ApiError error;
    const nlohmann::json json = Parse(body);
    auto found = json.find("error");
    if (found == json.end() || !found->is_object()) return error;
    const nlohmann::json& said = *found;
    // Graph names its error by code; the Gmail API gives a number there and its name as status.
    error.code = JsonText(said, "code");
    if (error.code.empty()) error.code = JsonText(said, "status");
    error.message = JsonText(said, "message");
    auto errors = said.find("errors");
    if (errors != said.end() && errors->is_array()) {
        for (const nlohmann::json& item : *errors) {
            if (item.is_object() && !JsonText(item, "reason").empty()) {
                error.reason = JsonText(item, "reason");
                break;
            }
        }
    }
    return error;
}

std::string ReadTextField(const std::string& body, const char* name) { return JsonText(Parse(body), name); }

JsonAround FileAttachmentRequest(const std::string& utf8Name, const std::string& contentType) {
    const nlohmann::json item = {{"@odata.type", "#microsoft.graph.fileAttachment"},
                                 {"name", utf8Name},
                                 {"contentType", contentType},
                                 {"contentBytes", ""}};
    const std::string text = item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The content goes between the quotes of its empty place: base64 needs no escapes in JSON.
    const std::string place = "\"contentBytes\":\"";
    const size_t at = text.find(place) + place.size();
    return {text.substr(0, at), text.substr(at)};
}

std::string UploadSessionRequest(const std::string& utf8Name, std::uint64_t size, const std::string& contentType) {
    nlohmann::json item = {{"attachmentType", "file"}, {"name", utf8Name}, {"size", size}, {"contentType", contentType}};
    // A name that is no UTF-8 (it came from a file name) is written with its bytes replaced.
    return nlohmann::json{{"AttachmentItem", item}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrova
