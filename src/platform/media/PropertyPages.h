// Property dialogs of filters: a service the program registers (a modeless
// dialog on the GUI thread, built from the filter's settings). The media layer
// and the nodes show no window themselves; without a service nothing is shown.
#pragma once

#include "platform/media/FilterGraph.h"

namespace zarn::media {

class IKPropertyPageService {
public:
    virtual ~IKPropertyPageService() = default;
    // Shows Filter's settings without waiting for the user (a second request
    // for the same filter raises the open dialog); GUI thread.
    virtual HRESULT ShowPropertyPages(IBaseFilter* Filter, const std::string& Caption) = 0;
};

// The registered service (not owned), or null.
IKPropertyPageService* GetPropertyPageService();
void SetPropertyPageService(IKPropertyPageService* Service);

}  // namespace zarn::media
