#include "core/runtime/FrameDebugLog.h"

namespace zarn {

TKFrameDebugLog& FrameDebugLog() {
    static TKFrameDebugLog log;
    return log;
}

}  // namespace zarn
