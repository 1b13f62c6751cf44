// Collects what GLog delivers while it lives (patch document tests).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/runtime/Log.h"

namespace zarn {

class TKLogCapture {
public:
    TKLogCapture() {
        EnsureLog();
        GLog->Flush();  // ends start-up queuing: entries are delivered at once
        GLog->OnEntry.Subscribe(KMethod::Of<&TKLogCapture::HandleEntry>(this));
    }
    ~TKLogCapture() { GLog->OnEntry.Unsubscribe(KMethod::Of<&TKLogCapture::HandleEntry>(this)); }
    TKLogCapture(const TKLogCapture&) = delete;
    TKLogCapture& operator=(const TKLogCapture&) = delete;

    void HandleEntry(void* Sender, const TKVariant&) {
        const auto* entry = static_cast<const TKLogEntry*>(Sender);
        Entries.emplace_back(entry->Severity, entry->Text);
    }

    bool Has(TKLogSeverity Severity, const std::string& Text) const {
        for (const auto& e : Entries)
            if (e.first == Severity && e.second == Text) return true;
        return false;
    }
    bool HasPrefix(TKLogSeverity Severity, const std::string& Prefix) const {
        for (const auto& e : Entries)
            if (e.first == Severity && e.second.rfind(Prefix, 0) == 0) return true;
        return false;
    }

    std::vector<std::pair<TKLogSeverity, std::string>> Entries;
};

}  // namespace zarn
