/*
 * Looks up a named string in the program's version record under the first translation listed
 * there. Each failing step returns its own error text, so the result is never empty.
 */
#include "orx/util.h"

#include "plat/version.h"

#include <cstdio>
#include <optional>

std::string util_GetVersionString(const std::string& valueName)
{
    const std::string_view record = plat::versionRecord();
    if (record.empty())
        return "<<error-3>>";
    const std::vector<uint32_t> translations = plat::versionTranslations(record);
    if (translations.empty())
        return "<<error-1>>";
    char table[16];
    // The low half comes first: 0x04B00409 gives 040904b0.
    std::snprintf(table, sizeof table, "%04x%04x", translations[0] & 0xFFFFu, translations[0] >> 16);
    std::optional<std::string_view> value =
        plat::queryVersionValue(record, std::string("\\StringFileInfo\\") + table + "\\" + valueName);
    if (!value || value->empty())
        return "<<error-2>>";
    return std::string(*value);
}
