// The program's property dialogs for filters: one modeless dialog per filter
// on the GUI thread, built from the filter's settings; a change is applied at
// once. A second request for a filter whose dialog is open raises that
// dialog; nothing waits for the user to close one.
#pragma once

#include <map>

#include "platform/media/PropertyPages.h"

class QWidget;

namespace zarn::media {

class TKPropertyDialogService final : public IKPropertyPageService {
public:
    TKPropertyDialogService() = default;
    ~TKPropertyDialogService() override;
    TKPropertyDialogService(const TKPropertyDialogService&) = delete;
    TKPropertyDialogService& operator=(const TKPropertyDialogService&) = delete;

    HRESULT ShowPropertyPages(IBaseFilter* Filter, const std::string& Caption) override;
    // The open dialog of Filter, or null.
    QWidget* DialogOf(IBaseFilter* Filter) const;

private:
    std::map<IBaseFilter*, QWidget*> FDialogs;
};

}  // namespace zarn::media
