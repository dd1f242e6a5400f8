// The one reader of a text field in the JSON that providers and the mail APIs answer with: the
// token endpoint, the device address, published configurations, userinfo, Graph and the Gmail API.
// A field that is missing or not a string reads as empty, never as an error.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kestrova {

inline std::string JsonText(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return {};
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace kestrova
