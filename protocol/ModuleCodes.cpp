// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/ModuleCodes.h"

namespace vt640 {

std::string RowText(unsigned rate) {
    return std::to_string(rate);
}

std::string RowText(const SampleRate& rate) {
    return std::to_string(rate.perSecond);
}

std::string RowText(const Division& division) {
    return std::string(division.name);
}

std::string RowText(std::string_view name) {
    return std::string(name);
}

std::string JoinTexts(std::span<const std::string> texts, std::string_view separator,
                      std::string_view last) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += (i + 1 == texts.size() && !last.empty()) ? last : separator;
        out += texts[i];
    }
    return out;
}

}  // namespace vt640
