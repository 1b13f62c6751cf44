#include "utils/StringLists.h"

#include <algorithm>
#include <numeric>

#include "utils/CommaText.h"
#include "utils/Format.h"
#include "utils/StringUtils.h"

namespace zarn {

void TKStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw EKStringListError(Format("List index out of bounds (%d)", index));
}

const std::string& TKStringList::Get(int index) const {
    CheckIndex(index);
    return FItems[static_cast<std::size_t>(index)];
}

void TKStringList::Put(int index, const std::string& s) {
    if (FSorted) throw EKStringListError("Operation not allowed on sorted list");
    CheckIndex(index);
    FItems[static_cast<std::size_t>(index)] = s;
}

void* TKStringList::GetObject(int index) const {
    CheckIndex(index);
    return FObjects[static_cast<std::size_t>(index)];
}

void TKStringList::PutObject(int index, void* object) {
    CheckIndex(index);
    FObjects[static_cast<std::size_t>(index)] = object;
}

int TKStringList::AddObject(const std::string& s, void* object) {
    int index = Count();
    if (FSorted) {
        if (Find(s, index)) {
            if (FDuplicates == dupIgnore) return index;
            if (FDuplicates == dupError) throw EKStringListError("String list does not allow duplicates");
        }
    }
    FItems.insert(FItems.begin() + index, s);
    FObjects.insert(FObjects.begin() + index, object);
    return index;
}

void TKStringList::AddStrings(const TKStringList& other) {
    BeginUpdate();
    for (int i = 0; i < other.Count(); ++i)
        AddObject(other.FItems[static_cast<std::size_t>(i)], other.FObjects[static_cast<std::size_t>(i)]);
    EndUpdate();
}

void TKStringList::InsertObject(int index, const std::string& s, void* object) {
    if (FSorted) throw EKStringListError("Operation not allowed on sorted list");
    if (index < 0 || index > Count()) throw EKStringListError(Format("List index out of bounds (%d)", index));
    FItems.insert(FItems.begin() + index, s);
    FObjects.insert(FObjects.begin() + index, object);
}

void TKStringList::Delete(int index) {
    CheckIndex(index);
    FItems.erase(FItems.begin() + index);
    FObjects.erase(FObjects.begin() + index);
}

void TKStringList::Clear() {
    FItems.clear();
    FObjects.clear();
}

void TKStringList::Assign(const TKStringList& other) {
    if (&other == this) return;
    BeginUpdate();
    Clear();
    AddStrings(other);
    EndUpdate();
}

int TKStringList::Compare(std::string_view a, std::string_view b) const {
    return FCaseSensitive ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

int TKStringList::IndexOf(std::string_view s) const {
    if (FSorted) {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (Compare(FItems[i], s) == 0) return static_cast<int>(i);
    return -1;
}

int TKStringList::IndexOfObject(const void* object) const {
    for (std::size_t i = 0; i < FObjects.size(); ++i)
        if (FObjects[i] == object) return static_cast<int>(i);
    return -1;
}

bool TKStringList::Find(std::string_view s, int& index) const {
    // The first entry not less than S; with dupAccept the first of equal ones.
    int lo = 0;
    int hi = Count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (Compare(FItems[static_cast<std::size_t>(mid)], s) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    index = lo;
    return lo < Count() && Compare(FItems[static_cast<std::size_t>(lo)], s) == 0;
}

void TKStringList::SetSorted(bool value) {
    if (value && !FSorted) Sort();
    FSorted = value;
}

void TKStringList::SetCaseSensitive(bool value) {
    if (value == FCaseSensitive) return;
    FCaseSensitive = value;
    if (FSorted) Sort();
}

void TKStringList::Sort() {
    std::vector<std::size_t> order(FItems.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return Compare(FItems[a], FItems[b]) < 0; });
    std::vector<std::string> items;
    std::vector<void*> objects;
    items.reserve(order.size());
    objects.reserve(order.size());
    for (std::size_t i : order) {
        items.push_back(std::move(FItems[i]));
        objects.push_back(FObjects[i]);
    }
    FItems = std::move(items);
    FObjects = std::move(objects);
}

std::string TKStringList::GetText() const {
    std::string out;
    for (const std::string& s : FItems) {
        out += s;
        out += "\r\n";
    }
    return out;
}

void TKStringList::SetText(std::string_view text) {
    BeginUpdate();
    Clear();
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
        Add(std::string(text.substr(start, i - start)));
        if (i < text.size() && text[i] == '\r') ++i;
        if (i < text.size() && text[i] == '\n') ++i;
    }
    EndUpdate();
}

std::string TKStringList::GetCommaText() const { return JoinCommaText(FItems, StandardQuoteChar); }

void TKStringList::SetCommaText(std::string_view text) {
    BeginUpdate();
    Clear();
    for (std::string& item : SplitCommaText(text, StandardQuoteChar)) AddObject(item, nullptr);
    EndUpdate();
}

std::string TKzarnStringList::GetCommaText() const { return JoinCommaText(Strings(), SpreadQuoteChar); }

void TKzarnStringList::SetCommaText(std::string_view text) {
    BeginUpdate();
    Clear();
    for (std::string& item : SplitCommaText(text, SpreadQuoteChar)) AddObject(item, nullptr);
    EndUpdate();
}

void TKStringListParser::ParseDelimited(std::string_view text, char delimiter) {
    BeginUpdate();
    Clear();
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos) at = text.size();
        Add(std::string(text.substr(start, at - start)));
        start = at + 1;
    }
    EndUpdate();
}

}  // namespace zarn
