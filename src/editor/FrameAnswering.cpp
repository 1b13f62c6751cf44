#include "editor/FrameAnswering.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <utility>

namespace zarn {

void TKEditorAnswerHook::AnswerEvents() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}

void PostOutsideFrame(QObject* Context, std::function<void()> Fn) {
    // A timer, not a posted call: the events of one answer are handled in a
    // single pass, so a call that finds the frame still running comes back
    // at the next answer or after the frame, never in a loop within one.
    QTimer::singleShot(IsAnswering() ? 1 : 0, Context, [Context, Fn = std::move(Fn)]() mutable {
        if (IsAnswering())
            PostOutsideFrame(Context, std::move(Fn));
        else
            Fn();
    });
}

}  // namespace zarn
