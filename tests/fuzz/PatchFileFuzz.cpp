// Fuzz target: patch files and edit actions read from bytes.
//
// The bytes are loaded as a patch (file text and clipboard text take the same
// way in), merged into a description as opening a file does, merged again as
// an edit, looked through by the link lookups, copied, written back and read
// again. Whatever loads must write a text that loads again and then writes
// the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/patch/Actions.h"
#include "core/runtime/Log.h"
#include "core/patch/PatchDocument.h"
#include "utils/Errors.h"

namespace {

void Check(bool Condition, const char* What, const std::string& Text) {
    if (Condition) return;
    std::fprintf(stderr, "fuzz check failed: %s\n%s\n", What, Text.c_str());
    std::abort();
}

void Exercise(std::string_view Bytes) {
    using namespace zarn;
    TKPatchDocument doc;
    TKPatchAction* action = nullptr;
    try {
        action = doc.LoadFromString(Bytes);
    } catch (const EKXmlError&) {
        return;
    } catch (const EKActionError&) {
        return;
    } catch (const EKError&) {
        return;
    }
    try {
        // Opening a file: the description takes the file's values.
        GPatchLoading = 1;
        doc.Merge(action);
        GPatchLoading = 0;
        // The same tree again as an edit.
        doc.Merge(action);

        TKPatchAction* description = doc.GetPatchAction();
        std::vector<std::int32_t> ids;
        for (TKNodeAction* n = description->FirstNode(); n != nullptr; n = description->NextNode())
            if (n->HasId()) ids.push_back(n->GetId());
        TKPatchAction* copy = nullptr;
        description->CopyNodes(copy, 2, ids);
        if (copy != nullptr) doc.Merge(copy);
        delete copy;
        description->CountInLinks(0, "Input");
        description->GetOutLink(0, "Output");
    } catch (const EKXmlError&) {
    } catch (const EKActionError&) {
    } catch (const EKError&) {
    }
    GPatchLoading = 0;
    delete action;

    const std::string first = doc.SaveToString();
    TKPatchDocument again;
    TKPatchAction* reread = nullptr;
    try {
        reread = again.LoadFromString(first);
    } catch (const std::exception& e) {
        Check(false, e.what(), first);
    }
    GPatchLoading = 1;
    again.Merge(reread);
    GPatchLoading = 0;
    delete reread;
    const std::string second = again.SaveToString();
    Check(second == first, "a written patch reads back differently", first + "\n----\n" + second);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const bool ready = [] {
        // Entries go to no sink; without this the start-up queue would grow for ever.
        zarn::EnsureLog();
        zarn::GLog->Flush();
        return true;
    }();
    (void)ready;
    Exercise(std::string_view(reinterpret_cast<const char*>(Data), Size));
    return 0;
}
