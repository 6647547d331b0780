// The version record: a program's product and file versions, generated at
// build time (CMake function orx_add_version_record) and embedded as a
// resource, laid out like a version resource — a translation table and one
// string table per translation:
//
//     [VarFileInfo]
//     Translation=0409 04b0
//     [StringFileInfo\040904b0]
//     ProductVersion=1.2.3.0
//
// Translations are pairs of hexadecimal language and code page. Table and
// value names compare without case. Lines starting with ';' or '#' are
// comments.
#pragma once
#include "plat/export.h"
#include "plat/module.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace plat {

inline constexpr uint32_t kVersionResourceId = 1;
inline constexpr char kVersionResourceType[] = "VERSION";

// The version record of a module (null: the main program); empty when it
// has none.
PLAT_API std::string_view versionRecord(Module module = nullptr);
// A value by its path, "\VarFileInfo\Translation" or
// "\StringFileInfo\<table>\<name>"; nullopt when the record has none.
PLAT_API std::optional<std::string_view> queryVersionValue(std::string_view record, std::string_view path);
// The translation entries in record order, each the language in the low
// 16 bits and the code page in the high 16 bits.
PLAT_API std::vector<uint32_t> versionTranslations(std::string_view record);

} // namespace plat
