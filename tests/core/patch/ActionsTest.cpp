// Edit actions: attribute texts, typed accessors, merging, value coding, lookups, copying.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../LogCapture.h"
#include "core/patch/Actions.h"
#include "core/patch/PrettyXml.h"
#include "core/types/SubType.h"
#include "utils/StringUtils.h"

namespace zarn {
namespace {

// A fresh document per test; elements left unattached are freed with it.
class ActionsTest : public ::testing::Test {
protected:
    TKXmlDocument Doc;
    TKPatchAction* NewPatch() { return new TKPatchAction(&Doc); }
    void TearDown() override { GPatchLoading = 0; }
};

std::vector<std::string> AttributeNames(const TKXmlElement* E) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < E->AttributeCount(); ++i) names.push_back(E->AttributeName(i));
    return names;
}

// ---------------------------------------------------------------------------
// Attribute texts

TEST_F(ActionsTest, EscapedTextRoundTrip) {
    TKAction* a = NewPatch();
    const std::string cases[] = {
        "tab\there", "line\nbreak", "carriage\rreturn", "\r\n", "say \"hi\"", "it's", "a<b>c&d", "plain", "",
    };
    for (const std::string& value : cases) {
        a->SetAttribute("v", value);
        EXPECT_EQ(a->GetAttribute("v"), value);
        const std::string& stored = *a->FindRawAttribute("v");
        EXPECT_EQ(stored.find_first_of("\t\r\n\"<>'"), std::string::npos) << stored;
    }
    a->SetAttribute("v", "x\ty\nz\r\"");
    EXPECT_EQ(*a->FindRawAttribute("v"), "x&tab;y&lf;z&cr;&quot;");
    EXPECT_THROW(a->GetAttribute("missing"), EKActionError_NoAttribute);
    EXPECT_EQ(a->GetStringAttrDef("missing", "dflt"), "dflt");
}

TEST_F(ActionsTest, BoolTextRule) {
    TKAction* a = NewPatch();
    struct Case {
        const char* Stored;
        bool Expected;
    } cases[] = {{"1", true},    {"TRUE", true}, {"true", true}, {"True", true},  {"0", false},
                 {"yes", false}, {"", false},    {"2", false},   {"false", false}};
    for (const Case& c : cases) {
        a->SetRawAttribute("b", c.Stored);
        EXPECT_EQ(a->GetBoolAttr("b"), c.Expected) << c.Stored;
    }
    a->SetBoolAttr("b", true);
    EXPECT_EQ(*a->FindRawAttribute("b"), "1");
    a->SetBoolAttr("b", false);
    EXPECT_EQ(*a->FindRawAttribute("b"), "0");
}

TEST_F(ActionsTest, FloatTextRule) {
    TKAction* a = NewPatch();
    struct Case {
        double Value;
        const char* Text;
    } cases[] = {{3.0, "3"},
                 {2.5, "2.5"},
                 {-0.0, "0"},
                 {-7.0, "-7"},
                 {0.1, "0.1"},
                 {1e20, "1e+20"},
                 {1.0 / 3.0, "0.3333333333333333"}};
    for (const Case& c : cases) {
        a->SetFloatAttr("f", c.Value);
        EXPECT_EQ(*a->FindRawAttribute("f"), c.Text);
        EXPECT_EQ(a->GetFloatAttr("f"), c.Value);
    }
    a->SetRawAttribute("f", "abc");
    EXPECT_THROW(a->GetFloatAttr("f"), EKConvertError);
    a->SetFloatAttr("f", 2.0);
    EXPECT_TRUE(a->ReplaceNumberAttr("f", 2, 4.5));
    EXPECT_EQ(*a->FindRawAttribute("f"), "4.5");
    EXPECT_FALSE(a->ReplaceNumberAttr("f", 2, 9));
    EXPECT_FALSE(a->ReplaceNumberAttr("none", 2, 9));
}

TEST_F(ActionsTest, IntTextRule) {
    TKAction* a = NewPatch();
    struct Case {
        const char* Stored;
        bool Valid;
        std::int32_t Value;
    } cases[] = {{"12", true, 12},  {"-5", true, -5},         {"+4", true, 4},
                 {" 7", true, 7},   {"$FF", true, 255},       {"0x10", true, 16},
                 {"", false, 0},    {"x", false, 0},          {"7 ", false, 0},
                 {"1.5", false, 0}, {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}};
    for (const Case& c : cases) {
        a->SetRawAttribute("i", c.Stored);
        if (c.Valid)
            EXPECT_EQ(a->GetIntAttr("i"), c.Value) << c.Stored;
        else
            EXPECT_THROW(a->GetIntAttr("i"), EKConvertError) << c.Stored;
    }
}

TEST_F(ActionsTest, EnumTextRule) {
    TKNodeAction* n = new TKNodeAction(&Doc, 1);
    n->SetComponentMode(cmInABox);
    EXPECT_EQ(*n->FindRawAttribute("componentmode"), "InABox");
    struct Case {
        const char* Stored;
        int Expected;  // -1: no valid member
    } cases[] = {{"InABox", cmInABox},
                 {"in a box", cmInABox},
                 {"cmInAWindow", cmInAWindow},
                 {"FULLSCREEN", cmFullScreen},
                 {" Hidden ", cmHidden},
                 {"Box", -1},
                 {"", -1}};
    for (const Case& c : cases) {
        n->SetRawAttribute("componentmode", c.Stored);
        if (c.Expected >= 0)
            EXPECT_EQ(n->GetComponentMode(), c.Expected) << c.Stored;
        else
            EXPECT_THROW(n->GetComponentMode(), EKActionError_NoEnum) << c.Stored;
    }
    // A name that would shrink to one character stays whole.
    static constexpr const char* names[] = {"aX", "abYZ"};
    EXPECT_EQ(TKAction::EnumText(0, names), "aX");
    EXPECT_EQ(TKAction::EnumText(1, names), "YZ");
}

TEST_F(ActionsTest, FlagsAreSetByPresence) {
    TKPatchAction* p = NewPatch();
    p->SetDeleteMe(false);
    EXPECT_FALSE(p->IsDeleteMe());
    p->SetDeleteMeDontAsk();
    EXPECT_TRUE(p->IsDeleteMe());
    EXPECT_TRUE(p->IsDeleteMeDontAsk());
    EXPECT_EQ(*p->FindRawAttribute("deleteme"), "pronto");
    p->SetSaveMe();
    EXPECT_TRUE(p->HasSaveMe());
    TKPinAction* pin = p->AddNode(3)->AddPin("X");
    pin->SetValuesLost();
    EXPECT_EQ(*pin->FindRawAttribute("valueslost"), "sadly");
    EXPECT_THROW(TKAction(&Doc).GetKeyValue(), EKActionError_NoKey);
    EXPECT_EQ(pin->GetKeyValue(), "X");
}

// ---------------------------------------------------------------------------
// Children and lookups

TEST_F(ActionsTest, FindChildIsCaseSensitive) {
    TKNodeAction* n = NewPatch()->AddNode(1);
    TKPinAction* pin = n->AddPin("Y Input");
    EXPECT_EQ(n->FindPin("Y Input"), pin);
    EXPECT_EQ(n->FindPin("y input"), nullptr);
    EXPECT_EQ(n->FindChild("pin", "Y Input"), nullptr);
    EXPECT_EQ(n->GetOrAddPin("Y Input"), pin);
    EXPECT_NE(n->GetOrAddPin("y input"), pin);
    // The key is compared in its plain form, whatever escapes the file used.
    TKPinAction* escaped = n->AddPin("");
    escaped->SetRawAttribute("pinname", "A&#38;B");
    EXPECT_EQ(n->FindPin("A&B"), escaped);
    TKBoundsAction* box = n->AddBounds(btBox);
    EXPECT_EQ(n->FindBounds(btBox), box);
    EXPECT_EQ(n->FindBounds(btWindow), nullptr);
    EXPECT_EQ(*box->FindRawAttribute("type"), "Box");
}

TEST_F(ActionsTest, ChildIterationSurvivesDeletingTheCurrentChild) {
    TKPatchAction* p = NewPatch();
    for (int i = 0; i < 4; ++i) p->AddNode(i);
    p->AddLink();
    std::vector<std::int32_t> seen;
    for (TKNodeAction* n = p->FirstNode(); n != nullptr; n = p->NextNode()) {
        seen.push_back(n->GetId());
        if (n->GetId() == 1) {
            p->DeleteChild(n);
            --p->ChildIterator;
        }
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(p->ChildCount(), 4);
    EXPECT_TRUE(p->HasChildOfClass<TKLinkAction>());
    EXPECT_FALSE(p->HasChildOfClass<TKPinAction>());
}

TKLinkAction* AddLink(TKPatchAction* P, int Src, const char* SrcPin, int Dst, const char* DstPin) {
    TKLinkAction* l = P->AddLink();
    l->SetSrcNodeId(Src);
    l->SetSrcPinName(SrcPin);
    l->SetDstNodeId(Dst);
    l->SetDstPinName(DstPin);
    return l;
}

TEST_F(ActionsTest, LinkLookupsDeleteBrokenLinks) {
    TKLogCapture log;
    TKPatchAction* p = NewPatch();
    TKLinkAction* a = AddLink(p, 1, "Out", 2, "In");
    TKLinkAction* broken = p->AddLink();
    broken->SetSrcNodeId(1);
    TKLinkAction* b = AddLink(p, 1, "Out", 3, "In");
    TKLinkAction* again = AddLink(p, 1, "Out", 2, "In");

    EXPECT_EQ(p->GetLink(1, "Out", 2, "In"), again);  // searched from the last: stops before the broken one
    EXPECT_EQ(p->ChildCount(), 4);
    EXPECT_EQ(p->GetLink(1, "Out", 9, "In"), nullptr);
    EXPECT_EQ(p->ChildCount(), 3);
    EXPECT_TRUE(log.Has(cmlWarning,
                        "TKPatchAction.GetLink: illeagal link (without Source or Destination "
                        "IDs/PinNames) found. link action deleted."));
    EXPECT_EQ(p->GetLink(1, "out", 2, "In"), nullptr);
    EXPECT_EQ(p->GetInLink(3, "In"), b);
    EXPECT_EQ(p->GetOutLink(1, "Out"), again);
    EXPECT_EQ(p->CountInLinks(2, "In"), 2);
    EXPECT_EQ(p->CountOutLinks(1, "Out"), 3);
    EXPECT_EQ(p->CountOutLinks(2, "Out"), 0);
    EXPECT_EQ(p->GetOrAddLink(1, "Out", 3, "In"), b);
    TKLinkAction* added = p->GetOrAddLink(4, "O", 5, "I");
    EXPECT_EQ(AttributeNames(added),
              (std::vector<std::string>{"srcnodeid", "srcpinname", "dstnodeid", "dstpinname"}));
    EXPECT_TRUE(added->IsComplete());
    (void)a;

    TKLinkAction* noDst = p->AddLink();
    noDst->SetSrcNodeId(7);
    noDst->SetSrcPinName("x");
    EXPECT_EQ(p->GetInLink(9, "In"), nullptr);
    EXPECT_TRUE(log.Has(cmlWarning,
                        "TKPatchAction.GetInLink: illeagal link (without Destination ID/PinName) "
                        "found. link action deleted."));
    EXPECT_EQ(p->ChildCount(), 4) << "the link without destination is gone";
}

TEST_F(ActionsTest, BoundsCoordinates) {
    TKBoundsAction* b = new TKBoundsAction(&Doc, btNode);
    TKBounds r = MakeBounds(9, 9, 9, 9);
    EXPECT_FALSE(b->GetRect(r, true));
    b->SetLeft(10);
    EXPECT_FALSE(b->GetRect(r, false));
    EXPECT_TRUE(b->GetRect(r, true));
    EXPECT_EQ(r, MakeBounds(10, 9, 9, 9));
    b->OffsetPosition(5, -3);
    EXPECT_EQ(b->GetLeft(), 15);
    EXPECT_EQ(b->GetTop(), -3);
    TKBoundsAction* c = new TKBoundsAction(&Doc, btBox);
    c->SetRect(MakeBounds(1, 2, 3, 4));
    EXPECT_EQ(AttributeNames(c), (std::vector<std::string>{"type", "left", "top", "width", "height"}));
    c->CopyCoordinates(b);
    EXPECT_TRUE(c->GetRect(r, false));
    EXPECT_EQ(r, MakeBounds(15, -3, 3, 4));
    EXPECT_TRUE(c->HasAllCoordinates());
    EXPECT_EQ(c->GetBoundsType(), btBox);
}

// ---------------------------------------------------------------------------
// Merging

// A description PATCH with NODE 1 (managers "x", PIN "In" with values, BOUNDS)
// and a LINK with two points.
struct Description {
    TKPatchAction* Patch;
    TKNodeAction* Node;
    TKPinAction* Pin;
    TKLinkAction* Link;
    explicit Description(TKXmlDocument* Doc) {
        Patch = new TKPatchAction(Doc);
        Node = Patch->AddNode(1);
        Node->SetNodeName("Add (Value)");
        Node->SetManagers("x");
        Pin = Node->AddPin("In");
        Pin->SetSliceCount(2);
        Pin->Values = {"1", "2"};
        Node->AddBounds(btNode)->SetRect(MakeBounds(1, 2, 3, 4));
        Link = AddLink(Patch, 1, "Out", 2, "In");
        Link->AddLinkPoint(10, 20);
        Link->AddLinkPoint(30, 40);
    }
};

TEST_F(ActionsTest, MergeDeleteMe) {
    Description d(&Doc);
    TKPatchAction* edit = NewPatch();
    edit->AddNode(7)->SetDeleteMe();
    d.Patch->Merge(edit);
    EXPECT_EQ(d.Patch->ChildCount(), 2) << "a deletion of an unknown node changes nothing";
    EXPECT_EQ(d.Patch->FindNode(7), nullptr);

    TKPatchAction* del = NewPatch();
    del->AddNode(1)->SetDeleteMe();
    d.Patch->Merge(del);
    EXPECT_EQ(d.Patch->FindNode(1), nullptr);
    EXPECT_EQ(d.Patch->ChildCount(), 1);
    EXPECT_EQ(Doc.OrphanCount(), 3u);  // the description and the two edits: the node went with its children
}

TEST_F(ActionsTest, MergeAttributesKeepOrderAndSkipTransientNames) {
    Description d(&Doc);
    TKPatchAction* edit = NewPatch();
    TKNodeAction* n = edit->AddNode(1);
    n->SetCreateMe();
    n->SetRawAttribute("time", "3");
    n->SetDebug(true);
    n->SetNodeName("Sub (Value)");
    n->SetManagers("local");
    d.Patch->Merge(edit);
    EXPECT_EQ(AttributeNames(d.Node), (std::vector<std::string>{"id", "nodename", "managers", "debug"}));
    EXPECT_EQ(d.Node->GetNodeName(), "Sub (Value)");
    EXPECT_EQ(*d.Node->FindRawAttribute("managers"), "") << "\"local\" means no managers";

    TKPatchAction* created = NewPatch();
    TKNodeAction* c = created->AddNode(5);
    c->SetCreateMe();
    c->AddPin("P")->SetSliceCount(1);
    d.Patch->Merge(created);
    TKNodeAction* appended = d.Patch->FindNode(5);
    ASSERT_NE(appended, nullptr);
    EXPECT_EQ(d.Patch->GetChild(d.Patch->ChildCount() - 1), appended);
    EXPECT_FALSE(appended->IsCreateMe());
    EXPECT_NE(appended->FindPin("P"), nullptr);
}

TEST_F(ActionsTest, MergePinValuesFollowOnlyWhileLoading) {
    struct Case {
        std::uint8_t Loading;
        bool ValuesLost;
        std::vector<std::string> Expected;
    } cases[] = {
        {0, false, {"1", "2"}},
        {1, false, {"7"}},
        {0, true, {}},
        {1, true, {}},
    };
    for (const Case& c : cases) {
        Description d(&Doc);
        TKPatchAction* edit = NewPatch();
        TKPinAction* pin = edit->AddNode(1)->AddPin("In");
        pin->Values = {"7"};
        pin->AddSliceIndex(1);
        if (c.ValuesLost) pin->SetValuesLost();
        GPatchLoading = c.Loading;
        d.Patch->Merge(edit);
        GPatchLoading = 0;
        EXPECT_EQ(d.Pin->Values, c.Expected) << int(c.Loading) << c.ValuesLost;
        EXPECT_EQ(d.Pin->SliceIndices.Count(), c.Loading && !c.ValuesLost ? 1 : 0);
        EXPECT_FALSE(d.Pin->HasAttribute("valueslost"));
    }
}

TEST_F(ActionsTest, MergeLinkPoints) {
    struct Case {
        int IncomingPoints;
        bool ReplacePoints;
        std::vector<std::int32_t> ExpectedX;
    } cases[] = {
        {0, false, {10, 30}},    // kept
        {2, false, {100, 101}},  // replaced
        {0, true, {}},           // a reverse LINK replaces even without points
    };
    for (const Case& c : cases) {
        Description d(&Doc);
        TKPatchAction* edit = NewPatch();
        TKLinkAction* l = AddLink(edit, 1, "Out", 2, "In");
        l->SetLinkStyle(lsBezier);
        for (int i = 0; i < c.IncomingPoints; ++i) l->AddLinkPoint(100 + i, 0);
        l->ReplacePoints = c.ReplacePoints;
        d.Patch->Merge(edit);
        std::vector<std::int32_t> xs;
        for (std::int32_t i = 0; i < d.Link->ChildCount(); ++i)
            xs.push_back(static_cast<TKLinkPointAction*>(d.Link->GetChild(i))->GetX());
        EXPECT_EQ(xs, c.ExpectedX) << c.IncomingPoints << c.ReplacePoints;
        EXPECT_EQ(d.Link->GetLinkStyle(), lsBezier);
        EXPECT_EQ(d.Patch->ChildCount(), 2) << "the link matched by its four ends";
    }
}

TEST_F(ActionsTest, MergeLinkMatchesIdsAsIntegers) {
    Description d(&Doc);
    TKPatchAction* edit = NewPatch();
    TKLinkAction* l = edit->AddLink();
    l->SetRawAttribute("srcnodeid", "01");
    l->SetSrcPinName("Out");
    l->SetRawAttribute("dstnodeid", " 2");
    l->SetDstPinName("In");
    l->SetDeleteMe();
    d.Patch->Merge(edit);
    EXPECT_EQ(d.Patch->GetLink(1, "Out", 2, "In"), nullptr);
}

TEST_F(ActionsTest, BrokenLinkInTheDescriptionDoesNotHideTheMatch) {
    // Found by fuzzing: a LINK without ends in front of the matching one made
    // every merge append the incoming LINK again, so the file held it twice.
    Description d(&Doc);
    TKLinkAction* broken = d.Patch->AddLink();
    broken->SetSrcNodeId(1);
    d.Patch->RemoveChild(broken);
    d.Patch->RemoveChild(d.Link);
    d.Patch->AddChild(broken);
    d.Patch->AddChild(d.Link);
    TKPatchAction* edit = NewPatch();
    AddLink(edit, 1, "Out", 2, "In")->SetHiddenWhenLocked(true);
    d.Patch->Merge(edit);
    EXPECT_EQ(d.Patch->ChildCount(), 3);
    EXPECT_TRUE(d.Link->GetHiddenWhenLocked());
}

// Large merges look matches up in an index; the result must be the one the
// plain search gives, for every mix of matches, deletions, new, duplicate,
// escaped and broken elements.
TEST_F(ActionsTest, IndexedMergeEqualsSearchingMerge) {
    auto randomEdit = [&](std::mt19937& rng) {
        TKPatchAction* edit = NewPatch();
        std::uniform_int_distribution<int> id(0, 12), kind(0, 9);
        for (int i = 0; i < 40; ++i) {
            switch (kind(rng)) {
                case 0:
                    edit->AddNode(id(rng))->SetDeleteMe();
                    break;
                case 1:
                    edit->AddNode();
                    break;  // no key
                case 2:
                    edit->AddNode(-1)->SetRawAttribute("id", "&#" + std::to_string(48 + id(rng) % 10) + ";");
                    break;
                case 3: {
                    TKLinkAction* l = AddLink(edit, id(rng), "O", id(rng), id(rng) % 2 ? "I" : "J");
                    if (id(rng) % 3 == 0) l->SetDeleteMe();
                    if (id(rng) % 4 == 0) l->AddLinkPoint(i, i);
                    break;
                }
                case 4:
                    edit->AddLink()->SetSrcNodeId(id(rng));
                    break;  // broken
                default: {
                    TKNodeAction* n = edit->AddNode(id(rng));
                    n->SetStayOnTop(i);
                    n->GetOrAddPin(id(rng) % 2 ? "A" : "B")->SetSliceCount(i);
                }
            }
        }
        return edit;
    };
    auto text = [](TKAction* A) {
        TKXmlStringOutput out;
        TPrettyDomToXmlParser writer(out);
        EXPECT_TRUE(writer.WriteNode(*A));
        return out.Text();
    };
    const std::int32_t saved = TKAction::MergeIndexThreshold;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::string results[2];
        for (int indexed = 0; indexed < 2; ++indexed) {
            TKAction::MergeIndexThreshold = indexed ? 1 : 1 << 30;
            std::mt19937 rng(seed);
            TKPatchAction* description = NewPatch();
            for (int step = 0; step < 4; ++step) description->Merge(randomEdit(rng));
            // The description's lookups answer alike with and without the
            // index (broken links are deleted by the walks, which then
            // changes the text compared below alike).
            std::string answers;
            for (int a = 0; a < 6; ++a) {
                for (int b = 0; b < 6; ++b)
                    for (const char* pin : {"I", "J"})
                        answers += description->GetLink(a, "O", b, pin) ? "L" : "-";
                answers += std::to_string(description->CountOutLinks(a, "O")) + "," +
                           std::to_string(description->CountInLinks(a, "I")) + "," +
                           std::to_string(description->CountInLinks(a, "J")) +
                           (description->FindNode(a) ? "N" : "-");
                std::vector<TKLinkAction*> links;
                if (!description->IndexedLinksOfNode(a, links))
                    for (std::int32_t l = description->ChildCount() - 1; l >= 0; --l)
                        if (auto* link = dynamic_cast<TKLinkAction*>(description->GetChild(l));
                            link && link->IsComplete() && (link->GetSrcNodeId() == a || link->GetDstNodeId() == a))
                            links.push_back(link);
                for (TKLinkAction* link : links)
                    answers += "<" + std::to_string(description->IndexOfChild(link)) + ">";
                answers += ";";
            }
            results[indexed] = text(description) + answers;
        }
        EXPECT_EQ(results[1], results[0]) << "seed " << seed;
    }
    TKAction::MergeIndexThreshold = saved;
}

// ---------------------------------------------------------------------------
// Pin value coding

TEST_F(ActionsTest, PinValueCodings) {
    struct Case {
        TKPinValueCoding Coding;
        std::vector<std::string> Values;
        const char* Expected;
        std::vector<std::string> ReadBack;  // what import gives (elements read from text)
    } cases[] = {
        {pvcValue, {"0.5", "1", "2"}, "0.5,1,2", {"0.5", "1", "2"}},
        {pvcColor, {"0.1,0.2,0.3,1", "1,1,1,1"}, "|0.1,0.2,0.3,1|,|1,1,1,1|", {"0.1,0.2,0.3,1", "1,1,1,1"}},
        {pvcCommaText, {"a,b", "x|y", "plain"}, "|a,b|,|x||y|,plain", {"a,b", "x|y", "plain"}},
        {pvcCommaText, {""}, "||", {""}},
        {pvcCommaText,
         {"two\r\nlines", "tab\there"},
         "|two\r\nlines|,|tab\there|",
         {"two\r\nlines", "tab\there"}},
    };
    for (const Case& c : cases) {
        TKPinAction* pin = new TKPinAction(&Doc, "P");
        pin->Values = c.Values;
        pin->SetSourcePin(nullptr, c.Coding);
        pin->PrepareExport();
        EXPECT_EQ(pin->GetAttribute("values"), c.Expected);
        TKPinAction* copy = new TKPinAction(&Doc);
        copy->Import(pin);
        EXPECT_EQ(copy->Values, c.ReadBack) << c.Expected;
    }
}

TEST_F(ActionsTest, PinSlicesAndEmptyExport) {
    TKPinAction* pin = new TKPinAction(&Doc, "P");
    pin->SetSliceCount(4);
    pin->Values = {"1", "2"};
    pin->AddSliceIndex(0);
    pin->AddSliceIndex(2);
    pin->BeforeExport();
    EXPECT_EQ(AttributeNames(pin), (std::vector<std::string>{"pinname", "slicecount", "values", "slices"}));
    EXPECT_EQ(pin->GetAttribute("slices"), "0,2");

    TKPinAction* read = new TKPinAction(&Doc);
    read->SetRawAttribute("values", "a,b,c");
    read->SetRawAttribute("slices", "3,x,-1");
    read->AfterImport();
    EXPECT_EQ(read->Values, (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(read->SliceIndices.Count(), 3);
    EXPECT_EQ(read->SliceIndices.Get(1), 0) << "an item that is no integer reads as slice 0";
    EXPECT_EQ(read->SliceIndices.Get(2), -1);

    pin->ClearValues();
    pin->BeforeExport();
    EXPECT_EQ(AttributeNames(pin), (std::vector<std::string>{"pinname"}));
}

TEST_F(ActionsTest, PinDefaults) {
    EnsureGClock();
    TKSubType vector3;
    vector3.SetDimension(3);
    vector3.SetDefaultText("0,0,1");
    TKPinAction* pin = new TKPinAction(&Doc, "XYZ");
    pin->Values = {"7"};
    pin->SetDefaultsFromSubType(&vector3, true, 5);
    EXPECT_EQ(pin->GetSliceCount(), 3);
    EXPECT_EQ(pin->Values, (std::vector<std::string>{"0", "0", "1"}));
    ASSERT_EQ(pin->SliceIndices.Count(), 1);
    EXPECT_EQ(pin->SliceIndices.Get(0), 3);
    TKPinAction* text = new TKPinAction(&Doc, "S");
    text->SetDefaultsFromSubType(nullptr, false, -1);
    EXPECT_FALSE(text->HasSliceCount());
    EXPECT_EQ(text->Values, (std::vector<std::string>{""}));
    EXPECT_EQ(text->SliceIndices.Count(), 0);
}

// ---------------------------------------------------------------------------
// Import and copy

TEST_F(ActionsTest, ImportSkipsTagsWithoutClassAndSelectsByName) {
    TKXmlDocument source;
    ParseXml(
        "<PATCH nodename=\"p\" ScrollX=\"3\"><NODE id=\"1\"><PIN pinname=\"a\" values=\"1,2\"/>"
        "<WHATEVER/></NODE><node id=\"9\"/><LINK srcnodeid=\"1\"/></PATCH>",
        source);
    TKPatchAction* all = NewPatch();
    all->Import(source.DocumentElement());
    EXPECT_EQ(all->ChildCount(), 2);
    TKNodeAction* n = all->FindNode(1);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->ChildCount(), 1);
    EXPECT_EQ(n->FindPin("a")->Values, (std::vector<std::string>{"1", "2"}));

    TKPatchAction* only = NewPatch();
    only->ImportOnly(source.DocumentElement(), {"NODENAME", "node"});
    EXPECT_EQ(AttributeNames(only), (std::vector<std::string>{"nodename"}));
    EXPECT_EQ(only->ChildCount(), 1);
    EXPECT_EQ(only->FindNode(1)->ChildCount(), 1) << "a selected child is copied whole";

    TKPatchAction* except = NewPatch();
    except->ImportExcept(source.DocumentElement(), {"scrollx", "LINK"});
    EXPECT_EQ(AttributeNames(except), (std::vector<std::string>{"nodename"}));
    EXPECT_EQ(except->ChildCount(), 1);
}

TEST_F(ActionsTest, CopyByIdsAndLinkMode) {
    auto build = [&] {
        TKPatchAction* p = NewPatch();
        for (int id = 1; id <= 3; ++id) {
            TKNodeAction* n = p->AddNode(id);
            n->SetNodeName("N");
            n->SetRawAttribute("schrott", "x");
        }
        AddLink(p, 1, "O", 2, "I");
        AddLink(p, 2, "O", 3, "I");
        return p;
    };
    const std::int32_t ids[] = {1, 2};
    struct Case {
        int LinkMode;
        int Expected;  // children of the copy
    } cases[] = {{0, 2}, {1, 3}, {2, 4}};
    for (const Case& c : cases) {
        TKPatchAction* p = build();
        TKPatchAction* dest = nullptr;
        p->CopyNodes(dest, c.LinkMode, ids);
        ASSERT_NE(dest, nullptr);
        EXPECT_EQ(dest->ChildCount(), c.Expected) << c.LinkMode;
        EXPECT_FALSE(dest->FindNode(1)->HasAttribute("schrott"));
        EXPECT_TRUE(dest->FindNode(1)->HasAttribute("nodename"));
    }
    TKPatchAction* p = build();
    TKPatchAction* dest = nullptr;
    const std::int32_t none[] = {42};
    p->Copy(dest, 0, 0, {}, none);
    EXPECT_EQ(dest, nullptr) << "a copy without children is freed";
}

TEST_F(ActionsTest, CopyAbortsOnBrokenElements) {
    TKLogCapture log;
    TKPatchAction* p = NewPatch();
    p->AddNode(1);
    p->AddNode();  // no id
    TKPatchAction* dest = nullptr;
    const std::int32_t ids[] = {1};
    p->Copy(dest, 0, 0, {}, ids);
    EXPECT_EQ(dest, nullptr);
    EXPECT_EQ(p->ChildCount(), 1) << "the broken node is deleted from the source";
    EXPECT_TRUE(
        log.Has(cmlWarning,
                "TKPatchAction.Copy: illeagal node (without ID) found. node action deleted. copy aborted."));

    p->AddLink()->SetSrcNodeId(1);
    p->Copy(dest, 2, 0, {}, ids);
    EXPECT_EQ(dest, nullptr);
    EXPECT_TRUE(log.HasPrefix(cmlWarning, "TKPatchAction.Copy: illeagal link"));
}

// A duplicate is the same element; any difference Duplicate would copy is not.
TEST_F(ActionsTest, ADuplicateIsTheSameAndEachCopiedPartTellsItApart) {
    std::unique_ptr<TKPatchAction> patch(NewPatch());
    TKNodeAction* node = patch->AddNode(3);
    node->AddBounds(btNode)->SetRect(MakeBounds(0, 0, 100, 100));
    TKPinAction* pin = node->AddPin("Input");
    pin->SetSliceCount(2);
    pin->AddValue("1");
    pin->AddValue("2");
    TKLinkAction* link = patch->AddLink();
    link->SetSrcNodeId(3);
    const std::vector<std::function<void(TKPatchAction*)>> changes = {
        [](TKPatchAction* P) { P->FindNode(3)->FindPin("Input")->Values[1] = "5"; },
        [](TKPatchAction* P) { P->FindNode(3)->FindPin("Input")->AddSliceIndex(1); },
        [](TKPatchAction* P) { P->FindNode(3)->FindBounds(btNode)->SetLeft(7); },
        [](TKPatchAction* P) { P->FindNode(3)->AddPin("Other"); },
        [](TKPatchAction* P) { P->FirstChildOfClass<TKLinkAction>()->ReplacePoints = 1; },
    };
    for (std::size_t k = 0; k < changes.size(); ++k) {
        std::unique_ptr<TKAction> copy(patch->Duplicate());
        EXPECT_TRUE(patch->SameAs(copy.get())) << k;
        changes[k](static_cast<TKPatchAction*>(copy.get()));
        EXPECT_FALSE(patch->SameAs(copy.get())) << k;
        EXPECT_FALSE(copy->SameAs(patch.get())) << k;
    }
}

}  // namespace
}  // namespace zarn
