#include "web/BrowserSettings.h"

#include <emscripten.h>

#include <charconv>
#include <cstdlib>
#include <optional>

namespace nq480::web {
namespace {

// clang-format off
// Null when nothing is stored under the name, or when the page may not read its storage.
EM_JS(char*, storage_read, (const char* name), {
    try {
        const value = localStorage.getItem("nq480." + UTF8ToString(name));
        return value === null ? 0 : allocateUTF8(value);
    } catch (e) {
        return 0;
    }
});
// Takes the values as "name\0value\0..." so that all of them are stored or, as far as the
// browser lets the page undo, none. (No commas outside parentheses here: the body is a macro
// argument.)
EM_JS(int, storage_write, (const char* names, const char* values, int count), {
    const keys = [];
    const texts = [];
    for (let i = 0, n = names, v = values; i < count; ++i) {
        const name = UTF8ToString(n);
        const value = UTF8ToString(v);
        n += lengthBytesUTF8(name) + 1;
        v += lengthBytesUTF8(value) + 1;
        keys.push("nq480." + name);
        texts.push(value);
    }
    const before = [];
    try {
        keys.forEach(key => before.push(localStorage.getItem(key)));
        keys.forEach((key, i) => localStorage.setItem(key, texts[i]));
        return 1;
    } catch (e) {
        try {
            before.forEach((old, i) => old === null ? localStorage.removeItem(keys[i])
                                                    : localStorage.setItem(keys[i], old));
        } catch (ignored) {
        }
        if (Module.onSettingsRefused) Module.onSettingsRefused(String(e && e.message || e));
        return 0;
    }
});
// clang-format on

std::optional<std::string> Read(const std::string& name) {
    char* text = storage_read(name.c_str());
    if (!text) return std::nullopt;
    std::string value(text);
    std::free(text);
    return value;
}

void Append(std::string& packed, const std::string& text) {
    packed += text;
    packed += '\0';
}

}  // namespace

int32_t BrowserSettings::LoadInteger(const std::string& name, int32_t defaultValue) {
    const auto text = Read(name);
    if (!text) return defaultValue;
    int32_t value = 0;
    const char* end = text->data() + text->size();
    const auto [stop, error] = std::from_chars(text->data(), end, value);
    return error == std::errc{} && stop == end ? value : defaultValue;
}

std::string BrowserSettings::LoadString(const std::string& name, const std::string& defaultValue) {
    return Read(name).value_or(defaultValue);
}

bool BrowserSettings::Store(std::span<const SettingValue> values) {
    std::string names;
    std::string texts;
    for (const SettingValue& value : values) {
        Append(names, value.name);
        Append(texts, std::holds_alternative<int32_t>(value.value)
                          ? std::to_string(std::get<int32_t>(value.value))
                          : std::get<std::string>(value.value));
    }
    return storage_write(names.c_str(), texts.c_str(), static_cast<int>(values.size())) != 0;
}

}  // namespace nq480::web
