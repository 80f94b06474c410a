// The device list's filter: which rows the text typed into the filter box lets through. Portable,
// so that the rule is tested without a window.
#pragma once

#include <span>
#include <string>
#include <string_view>

// Whether any of the row's texts contains `filter`, letters compared without regard to case
// (the Latin and Cyrillic letters a device name or a model is written in). An empty filter lets
// every row through.
bool RowMatchesFilter(std::span<const std::wstring> texts, std::wstring_view filter);
