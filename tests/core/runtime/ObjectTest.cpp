#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../LogCapture.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Object.h"

namespace zarn {
namespace {

class ObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyCoreSingletons();
        EnsureCoreSingletons();
        FLog = new TKLogCapture();
    }
    void TearDown() override {
        delete FLog;
        DestroyCoreSingletons();
    }
    TKLogCapture* FLog = nullptr;
};

TEST_F(ObjectTest, LogsFormatsOnlyWithArgumentsAndKeepsTheWorstSeverity) {
    TKObject object;
    EXPECT_EQ(object.GetDescription(), "no description available");
    object.LogWarning("100% done, %s untouched");
    EXPECT_TRUE(FLog->Has(cmlWarning, "100% done, %s untouched"));
    object.LogErrorFmt("%d of %s", 3, "four");
    EXPECT_TRUE(FLog->Has(cmlError, "3 of four"));
    EXPECT_EQ(object.MaxLogSeverity, cmlError);
    object.LogWarning("later");
    object.LogDebug("debug");
    EXPECT_EQ(object.MaxLogSeverity, cmlError);
}

struct TKDescriptionWatcher {
    TKObject* Object = nullptr;
    std::vector<std::string> Seen;  // "new|old"
    void Changed(void* Sender, const TKVariant& Value) {
        EXPECT_EQ(Sender, Object);
        Seen.push_back(Value.AsString() + "|" + Object->GetDescription());
    }
};

TEST_F(ObjectTest, DescriptionChangeSeesNewValueAndOldDescriptionAndFiresForSameText) {
    TKObject object;
    TKDescriptionWatcher watcher{&object, {}};
    object.OnDescriptionChange.Subscribe(KMethod::Of<&TKDescriptionWatcher::Changed>(&watcher));
    object.SetDescription("first");
    object.SetDescription("first");
    ASSERT_EQ(watcher.Seen.size(), 2u);
    EXPECT_EQ(watcher.Seen[0], "first|no description available");
    EXPECT_EQ(watcher.Seen[1], "first|first");
    EXPECT_EQ(object.GetDescription(), "first");
}

struct IKGreeter {
    static constexpr KIID IID{"IKGreeter", "{00000000-0000-0000-0000-000000000001}"};
    virtual ~IKGreeter() = default;
    virtual std::string Greet() = 0;
};

class TKGreeter : public TKObject, public IKGreeter {
public:
    std::string Greet() override { return "hello"; }
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override {
        return ProvideInterface<IKGreeter>(this, Id, Obj) || TKObject::QueryInterface(Id, Obj);
    }
};

TEST_F(ObjectTest, InterfacesAreFoundByIdAndNotCounted) {
    TKGreeter greeter;
    TKObject plain;
    ASSERT_NE(QueryAs<IKGreeter>(&greeter), nullptr);
    EXPECT_EQ(QueryAs<IKGreeter>(&greeter)->Greet(), "hello");
    EXPECT_EQ(QueryAs<IKGreeter>(&plain), nullptr);
    EXPECT_EQ(greeter.AddRef(), -1);
    EXPECT_EQ(greeter.Release(), -1);
}

TEST(SharedTypesTest, BoundsHoldExactlyTheFourValuesAndTextsAreAnsi) {
    const TKBounds b = MakeBounds(-5, 10, 300, 0);
    EXPECT_EQ(b.Left, -5);
    EXPECT_EQ(b.Top, 10);
    EXPECT_EQ(b.Width, 300);
    EXPECT_EQ(b.Height, 0);
    EXPECT_EQ(EmptySliceText, std::string_view("\xD8", 1));
    EXPECT_STREQ(PinDirectionNames[cmpdOutput], "cmpdOutput");
    EXPECT_STREQ(HemisphereNames[cmhRight], "cmhRight");
}

}  // namespace
}  // namespace zarn
