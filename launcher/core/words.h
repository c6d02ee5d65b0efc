// Russian number words: the form of a noun that agrees with a count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// The form for `n`: `one` for 1, 21, 101…; `few` for 2–4, 22–24…; `many` for 0, 5–20, 25–30, 111…
std::string_view pluralForm(int64_t n, std::string_view one, std::string_view few, std::string_view many);

// "N " followed by the agreeing form: "1 файл", "2 файла", "5 файлов".
std::string counted(int64_t n, std::string_view one, std::string_view few, std::string_view many);

// An amount of memory in MiB as the settings show it, in GiB with at most one decimal, a decimal
// comma and a non-breaking space: 6144 → "6 ГБ", 6656 → "6,5 ГБ".
std::string memoryText(int64_t mebibytes);

}  // namespace core
