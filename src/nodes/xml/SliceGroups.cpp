#include "nodes/xml/SliceGroups.h"

#include <functional>

#include "core/pins/SliceIndex.h"

namespace zarn {

namespace {

bool SameText(const std::string* A, const std::string* B) {
    if (A == B) return true;
    if (!A || !B || A->size() != B->size()) return false;
    return A->size() <= TKSliceKey::KContentBytes && *A == *B;
}

std::size_t TextHash(const std::string* Text) {
    if (!Text) return 0;
    if (Text->size() <= TKSliceKey::KContentBytes) return std::hash<std::string_view>()(*Text);
    return std::hash<const void*>()(Text);
}

}  // namespace

bool TKSliceKey::operator==(const TKSliceKey& Other) const {
    return Values == Other.Values && SameText(Texts[0], Other.Texts[0]) && SameText(Texts[1], Other.Texts[1]);
}

std::size_t TKSliceKey::Hash() const {
    std::size_t h = TextHash(Texts[0]) * 31 + TextHash(Texts[1]);
    for (const std::int32_t v : Values) h = h * 1000003u + static_cast<std::uint32_t>(v);
    return h;
}

bool TKSliceGroups::Fit(TKObject* Node, std::size_t Bytes) {
    if (NodeStorageFits(Node, Count(), Bytes)) return true;
    Refusal = StorageTooLargeText(Count(), Bytes);
    return false;
}

void WriteGroupResults(TKBasicStringPin* Pin, const TKSliceGroups& Groups,
                       const std::vector<TKSharedString>& Results) {
    const auto count = static_cast<std::int32_t>(Groups.GroupOf.size());
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t group = Groups.GroupOf[static_cast<std::size_t>(i)];
        if (group >= 0) Pin->SetString(i, Results.size() == 1 ? Results.front() : Results[static_cast<std::size_t>(group)]);
    }
}

}  // namespace zarn
