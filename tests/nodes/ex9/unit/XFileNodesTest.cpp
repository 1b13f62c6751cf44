// The .x file nodes in a saved patch beside a renderer (whose device they use): Writer
// (EX9.Geometry XFile) writing a Box in every format, refusing paths outside the patch's
// folder under write confinement and logging what it could not write; XFile
// (EX9.Geometry Load) giving one slice per material with the texture names, loading
// the first file of a spread, reloading only when asked, and failing on missing files;
// in the background, reading nothing of a file on the frame and never waiting for a
// read that is no longer wanted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../DrawFixedFixture.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/PatchDocument.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "nodes/ex9/AsyncResources.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "nodes/ex9/geometry/MeshSinkNodes.h"
#include "nodes/ex9/geometry/XFileNode.h"
#include "platform/gfx/ex9x/D3DX9XFile.h"
#include "utils/FileUtils.h"
#include "utils/WritePath.h"

namespace zarn::test {
namespace {

namespace fs = std::filesystem;

// Decodes of .x files held at their start: the decode hook waits on a gate. The
// gate is shared with the hook, which may run after a test body ended (once open
// it stays open), and a guard opens it after a generous while, so a frame or a drop
// that waits for a held decode ends its test with a failure instead of hanging it.
class THeldDecodes {
public:
    THeldDecodes() : FGate(std::make_shared<TGate>()) {
        ex9::SetXFileDecodeHook([gate = FGate] {
            std::unique_lock<std::mutex> lock(gate->Lock);
            ++gate->Entered;
            gate->Threads.push_back(std::this_thread::get_id());
            gate->Changed.notify_all();
            gate->Changed.wait(lock, [&] { return gate->Open; });
        });
        FGuard = std::thread([gate = FGate] {
            std::unique_lock<std::mutex> lock(gate->Lock);
            if (gate->Changed.wait_for(lock, std::chrono::seconds(120), [&] { return gate->Open; })) return;
            gate->Open = gate->OpenedByGuard = true;
            gate->Changed.notify_all();
        });
    }
    ~THeldDecodes() {
        Release();
        FGuard.join();
        ex9::SetXFileDecodeHook(nullptr);
    }
    // Whether Count decodes have begun (false only at the hang guard).
    bool WaitEntered(int Count) {
        std::unique_lock<std::mutex> lock(FGate->Lock);
        return FGate->Changed.wait_for(lock, std::chrono::seconds(120), [&] { return FGate->Entered >= Count; });
    }
    // Opens the gate: true when it was still closed, false when the guard had to
    // open it (something waited for the held decode).
    bool Release() {
        std::lock_guard<std::mutex> lock(FGate->Lock);
        FGate->Open = true;
        FGate->Changed.notify_all();
        return !FGate->OpenedByGuard;
    }
    // The threads the decodes ran on, in order.
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(FGate->Lock);
        return FGate->Threads;
    }

private:
    struct TGate {
        std::mutex Lock;
        std::condition_variable Changed;
        int Entered = 0;
        bool Open = false, OpenedByGuard = false;
        std::vector<std::thread::id> Threads;
    };
    std::shared_ptr<TGate> FGate;
    std::thread FGuard;
};

// A .x file of one triangle.
const char* const KTriangle = "xof 0303txt 0032\nMesh { 3; 0;0;0;, 1;0;0;, 0;1;0;; 1; 3;0,1,2;; }\n";

class XFileNodesTest : public DrawFixedTestBase {
protected:
    void SetUp() override {
        DrawFixedTestBase::SetUp();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        Folder = (fs::temp_directory_path() / ("zarn-xfile-nodes-" + std::to_string(::getpid()) + "-" + info->name()))
                     .string();
        fs::remove_all(Folder);
        fs::create_directories(Folder + "/patches/program");
        InitPatchFactory();
        GPatchFactory->ProgramFolder = Folder + "/patches/program/";
        const std::string file = Folder + "/patches/root.znp";
        SaveStringToFile("<!DOCTYPE PATCH  SYSTEM \"" + GetPatchFileIds().VersionDTD + "\" >\r\n<PATCH></PATCH>", file);
        ASSERT_TRUE(GPatchFactory->OpenRootPatch(file));
        Root = GPatchFactory->RootPatch;
        OpenDrawFixed(0);
        Box = Add<TKex9BoxXNode>();
    }
    void TearDown() override {
        SetWriteConfinement(TKWriteConfinement());
        for (TKNode* node : InPatch) Remove(node);
        GPatchFactory->CloseAllPatches();
        FinalizePatchFactory();
        DrawFixedTestBase::TearDown();
        fs::remove_all(Folder);
    }
    // A writer in the root patch with the mesh of the box linked (or not).
    TKex9XFileWriterNode* Writer(bool Linked = true) {
        auto* writer = Add<TKex9XFileWriterNode>(Root, 100 + std::int32_t(InPatch.size()));
        InPatch.push_back(writer);
        if (Linked) {
            EXPECT_TRUE(Box->MeshOut->SetLink(writer->MeshIn, nullptr, true));
        }
        return writer;
    }
    static void Write(TKex9XFileWriterNode* Writer, const std::string& Name, const char* Format = "TEXT") {
        Writer->FilenamePin->SetString(0, Name);
        Writer->FormatPin->SetValuesText(Format);
        Writer->DoWritePin->SetValue(0, 1);
    }
    // The faces of a written file as assimp reads them (-1 when it does not load).
    static int FacesIn(const std::string& File) {
        if (!fs::exists(File)) return -1;
        const std::string bytes = LoadFileToString(File);
        ex9::XFileGeometry geometry;
        std::string reason;
        return ex9::ReadXFileGeometry(bytes.data(), bytes.size(), geometry, reason) ? int(geometry.Attributes.size())
                                                                                    : -1;
    }

    // An XFile node in the root patch whose mesh a Count node reads (on the renderer's
    // device); Name relative to the patch.
    TKex9XXFileNode* XFile(const std::string& Name) {
        auto* node = Add<TKex9XXFileNode>(Root, 100 + std::int32_t(InPatch.size()));
        InPatch.push_back(node);
        node->FilenamePin->SetString(0, Name);
        Counter = Add<TKex9SubsetCountNode>();
        EXPECT_TRUE(node->MeshOutPin->SetLink(Counter->MeshIn, nullptr, true));
        return node;
    }
    // One frame, then the faces Count reads (-1 when it has no slices: a mesh without subsets).
    int CountedFaces() {
        Frame();
        Counter->FaceCountPin->Update(true);
        return Counter->FaceCountPin->SliceCount ? int(Counter->FaceCountPin->GetValue(0)) : -1;
    }
    int LoggedContaining(TKLogSeverity Severity, const std::string& Part) const {
        int n = 0;
        for (const auto& e : FLog->Entries)
            if (e.first == Severity && e.second.find(Part) != std::string::npos) ++n;
        return n;
    }
    static std::vector<std::string> Names(TKStringPin* Pin) {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < Pin->SliceCount; ++i) names.push_back(Pin->GetString(i));
        return names;
    }

    std::string Folder;
    TKPatch* Root = nullptr;
    TKex9SubsetCountNode* Counter = nullptr;
    TKex9BoxXNode* Box = nullptr;
    std::vector<TKNode*> InPatch;
};

TEST_F(XFileNodesTest, WriterWritesABoxInEveryFormatOnlyWhenAsked) {
    auto* writer = Writer();
    for (const char* format : {"TEXT", "BINARY", "COMPRESSED"}) {
        SCOPED_TRACE(format);
        const std::string name = std::string("box-") + format + ".x";
        Write(writer, name, format);
        Frame();
        EXPECT_EQ(FacesIn(Folder + "/patches/" + name), 12);
    }
    EXPECT_EQ(LoadFileToString(Folder + "/patches/box-TEXT.x").substr(0, 16), "xof 0303txt 0032");
    EXPECT_EQ(LoadFileToString(Folder + "/patches/box-COMPRESSED.x").substr(0, 16), "xof 0303bzip0032");
    // "Do Write" off: nothing is written.
    writer->DoWritePin->SetValue(0, 0);
    fs::remove(Folder + "/patches/box-COMPRESSED.x");
    Frame();
    EXPECT_FALSE(fs::exists(Folder + "/patches/box-COMPRESSED.x"));
    EXPECT_FALSE(LoggedAny(cmlError));
}

TEST_F(XFileNodesTest, WriterWithoutAMeshDoesNothing) {
    auto* writer = Writer(false);
    Write(writer, "nothing.x");
    Frame();
    EXPECT_FALSE(fs::exists(Folder + "/patches/nothing.x"));
    EXPECT_FALSE(LoggedAny(cmlError));
}

TEST_F(XFileNodesTest, WriterLogsWhatItCannotWriteWithThePathAsTyped) {
    auto* writer = Writer();
    const std::string existing = Folder + "/patches/kept.x";
    SaveStringToFile("kept", existing);
    fs::create_directories(Folder + "/patches/folder.x");
    const struct {
        const char* Typed;
        bool Confined;
        const char* Logged;
    } cases[] = {
        {"missing folder/box.x", false, "Could not save mesh to: \"missing folder/box.x\""},
        // A folder where the file should be.
        {"folder.x", false, "Could not save mesh to: \"folder.x\""},
        {"../outside.x", true,
         "Could not save mesh to: \"../outside.x\". writers may write only inside the patch's folder"},
        {"sub/../../outside.x", true,
         "Could not save mesh to: \"sub/../../outside.x\". writers may write only inside the patch's folder"},
    };
    for (const auto& c : cases) {
        SetWriteConfinement({c.Confined, ""});
        Write(writer, c.Typed);
        Frame();
        // The line names its node after what the test knows of it.
        EXPECT_GT(LoggedContaining(cmlError, c.Logged), 0) << c.Typed;
    }
    EXPECT_FALSE(fs::exists(Folder + "/outside.x"));
    EXPECT_EQ(LoadFileToString(existing), "kept");
    // Confined, inside the patch's folder: written.
    SetWriteConfinement({true, ""});
    Write(writer, "kept.x");
    Frame();
    EXPECT_EQ(FacesIn(existing), 12);
}

TEST_F(XFileNodesTest, XFileGivesOneSliceAndOneTextureNamePerMaterial) {
    fs::copy_file(ZARN_TEST_DATA "/pictures/three-materials.x", Folder + "/patches/three.x");
    auto* node = XFile("three.x");
    EXPECT_EQ(CountedFaces(), 36);
    EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 1);
    EXPECT_EQ(node->MeshOutPin->SliceCount, 3);
    EXPECT_EQ(Names(node->TextureFileNamePin), (std::vector<std::string>{"quadrants.png", "", "quadrants.png"}));
    EXPECT_EQ(Counter->SubsetCountPin->GetValue(0), 3);
    EXPECT_EQ(LoggedContaining(cmlMessage, "three.x) loaded in"), 1);
    // The same name again: no new load; "Reload": one.
    node->FilenamePin->SetString(0, "three.x ");
    EXPECT_EQ(CountedFaces(), 36);
    EXPECT_EQ(LoggedContaining(cmlMessage, "three.x) loaded in"), 1);
    node->ReloadPin->SetValue(0, 1);
    EXPECT_EQ(CountedFaces(), 36);
    node->ReloadPin->SetValue(0, 0);
    EXPECT_EQ(CountedFaces(), 36);
    EXPECT_EQ(LoggedContaining(cmlMessage, "three.x) loaded in"), 2);
    EXPECT_FALSE(LoggedAny(cmlError));
}

// A BoundingBox's "- Subsets" outputs are the same whichever output is read first:
// reading "Upper Right of complete mesh" first left subsets 1 and 2 at (0,0,0), as
// the box was worked out only for the slices the first reader asked for.
TEST_F(XFileNodesTest, BoundingBoxSubsetsDoNotDependOnWhichOutputIsReadFirst) {
    fs::copy_file(ZARN_TEST_DATA "/pictures/three-materials.x", Folder + "/patches/three.x");
    auto* node = XFile("three.x");
    ASSERT_EQ(CountedFaces(), 36);
    const std::vector<double> upperRights = {-1, 0.5, 0.5, 0.5, 0.5, 0.5, 2, 0.5, 0.5};
    for (bool completeFirst : {true, false}) {
        SCOPED_TRACE(completeFirst ? "complete mesh first" : "subsets first");
        auto* box = Add<TKex9GetBoundingBoxNode>();
        ASSERT_TRUE(node->MeshOutPin->SetLink(box->MeshIn, nullptr, true));
        Frame();
        auto* complete = static_cast<TKBasicValuePin*>(box->GetPinByName("Upper Right of complete mesh XYZ"));
        auto* subsets = static_cast<TKBasicValuePin*>(box->GetPinByName("Upper Right - Subsets XYZ"));
        if (completeFirst) complete->Update(true);
        subsets->Update(true);
        complete->Update(true);
        EXPECT_EQ(complete->GetValue(0), 2);
        ASSERT_EQ(subsets->SliceCount, 9);
        std::vector<double> values;
        for (std::int32_t i = 0; i < 9; ++i) values.push_back(subsets->GetValue(i));
        EXPECT_EQ(values, upperRights);
    }
}

TEST_F(XFileNodesTest, XFileReadsTheFileInTheLoaderJob) {
    fs::copy_file(ZARN_TEST_DATA "/pictures/three-materials.x", Folder + "/patches/late.x");
    auto* node = XFile("late.x");
    node->LoadInBackgroundPin->SetValue(0, 1);
    EXPECT_EQ(CountedFaces(), -1);
    EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 0);
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(30.0));
    // Read and merged by the loader: the file may go before the finishing part runs.
    fs::remove(Folder + "/patches/late.x");
    GAsyncResourceManager->FrameStart();
    EXPECT_EQ(CountedFaces(), 36);
    EXPECT_EQ(Names(node->TextureFileNamePin), (std::vector<std::string>{"quadrants.png", "", "quadrants.png"}));
    EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 1);
}

TEST_F(XFileNodesTest, XFileLoadsOnlyTheFirstFileOfASpread) {
    fs::copy_file(ZARN_TEST_DATA "/pictures/three-materials.x", Folder + "/patches/three.x");
    auto* node = XFile("three.x");
    node->FilenamePin->SetValuesText("|three.x|,|missing.x|");
    EXPECT_EQ(CountedFaces(), 36);
    EXPECT_EQ(node->GetSliceCount(), 1);
    EXPECT_EQ(node->MeshOutPin->SliceCount, 3);
    EXPECT_EQ(GXFileLibrary->Count(), 1);
    EXPECT_EQ(LoggedContaining(cmlWarning, "couldn't load"), 0);
}

TEST_F(XFileNodesTest, AMissingOrBrokenFileGivesNoMeshAndAWarning) {
    SaveStringToFile("xof 0303txt 0032\nMesh { 1000000000;", Folder + "/patches/broken.x");
    fs::create_directories(Folder + "/patches/folder.x");
    // The warning gives the reason after the file's name.
    const std::map<std::string, std::string> reasons = {{"missing.x", ". the file does not exist."},
                                                        {"broken.x", ". "},
                                                        {"folder.x", ". it is not a regular file."}};
    for (const char* name : {"missing.x", "broken.x", "folder.x"}) {
        SCOPED_TRACE(name);
        FLog->Entries.clear();
        auto* node = XFile(name);
        EXPECT_EQ(CountedFaces(), -1);
        EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 0);
        EXPECT_EQ(node->MeshOutPin->SliceCount, 0);
        EXPECT_EQ(node->TextureFileNamePin->SliceCount, 0);
        EXPECT_EQ(LoggedContaining(cmlWarning, std::string("couldn't load xfile (") + Folder), 1);
        EXPECT_EQ(LoggedContaining(cmlWarning, std::string(name) + ")" + reasons.at(name)), 1);
    }
}

TEST_F(XFileNodesTest, TheWritersFilesLoadBackInEveryFormat) {
    auto* writer = Writer();
    for (const char* format : {"TEXT", "BINARY", "COMPRESSED"}) {
        Write(writer, std::string("box-") + format + ".x", format);
        Frame();
    }
    writer->DoWritePin->SetValue(0, 0);
    for (const char* format : {"TEXT", "BINARY", "COMPRESSED"}) {
        SCOPED_TRACE(format);
        auto* node = XFile(std::string("box-") + format + ".x");
        EXPECT_EQ(CountedFaces(), 12);
        EXPECT_EQ(node->MeshOutPin->SliceCount, 1);
    }
}

// With "Load In Background" a mesh is read beside the frames: while its read is
// held, frame after frame goes on without the mesh, and the frame thread reads
// nothing of the file; the mesh comes with the frame after the read.
TEST_F(XFileNodesTest, BackgroundLoadsLetFramesGoOnWhileTheFileIsRead) {
    fs::copy_file(ZARN_TEST_DATA "/pictures/three-materials.x", Folder + "/patches/held.x");
    THeldDecodes held;
    auto* node = XFile("held.x");
    node->LoadInBackgroundPin->SetValue(0, 1);
    EXPECT_EQ(CountedFaces(), -1);
    ASSERT_TRUE(held.WaitEntered(1));
    for (int frame = 0; frame < 10; ++frame) {
        EXPECT_EQ(CountedFaces(), -1);
        EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 0);
    }
    EXPECT_TRUE(held.Release()) << "a frame waited for the held read";
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(120.0));
    GAsyncResourceManager->FrameStart();
    EXPECT_EQ(CountedFaces(), 36);
    EXPECT_EQ(node->UpAndRunningPin->GetValue(0), 1);
    const std::vector<std::thread::id> threads = held.Threads();
    EXPECT_EQ(threads.size(), 1u);
    for (const std::thread::id& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// A background load whose settings changed while the loader read the file: the
// job's finishing part found a result for the old settings and read the new file
// itself, on the frame. It now asks the loader to read it, and the frame reads
// nothing of either file.
TEST_F(XFileNodesTest, AFinishingLoadForOldSettingsReadsTheNewFileBesideTheFrame) {
    fs::copy_file(ZARN_TEST_DATA "/pictures/three-materials.x", Folder + "/patches/three.x");
    SaveStringToFile(KTriangle, Folder + "/patches/triangle.x");
    THeldDecodes held;
    TKex9XXFile resource(true);
    auto settings = [&](const std::string& Name) {
        auto& s = static_cast<TKex9XXFileSettings&>(*resource.NewSettings);
        s.FileName = Folder + "/patches/" + Name;
        s.Repair = true;
        resource.CommitSettings();
    };
    settings("three.x");
    resource.SetLoadAsync(true);
    resource.AddDevice(Device());
    Frame();
    ASSERT_TRUE(held.WaitEntered(1));
    settings("triangle.x");
    EXPECT_TRUE(held.Release()) << "the change of settings waited for the held read";
    for (int round = 0; round < 3 && !resource.AllReady(); ++round) {
        ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(120.0));
        GAsyncResourceManager->FrameStart();
    }
    ASSERT_TRUE(resource.AllReady());
    auto* mesh = static_cast<TKex9XDeviceXFile*>(resource.GetDeviceResource(Device()));
    ASSERT_TRUE(mesh->Mesh);
    EXPECT_EQ(mesh->Mesh->GetNumFaces(), 1u);
    for (const std::thread::id& id : held.Threads()) EXPECT_NE(id, std::this_thread::get_id());
    resource.RemoveAllDevices();
}

// A mesh dropped while its file is read (its node deleted, the device it loads
// for removed, the renderer moved to another adapter's device) waited for the read:
// the device mesh's destructor waited for the lock the loader held for the whole
// read. The read is held here: the drop returns while it is held, the read is
// abandoned and its result thrown away, and the loader serves the next file.
TEST_F(XFileNodesTest, AMeshDroppedWhileItsFileIsReadNeverWaitsForTheRead) {
    fs::copy_file(ZARN_TEST_DATA "/pictures/three-materials.x", Folder + "/patches/three.x");
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "the node deleted" : "the device removed");
        const std::string name = deleted ? "deleted.x" : "removed.x";
        fs::copy_file(Folder + "/patches/three.x", Folder + "/patches/" + name);
        FLog->Entries.clear();
        {
            THeldDecodes held;
            auto* node = XFile(name);
            node->LoadInBackgroundPin->SetValue(0, 1);
            EXPECT_EQ(CountedFaces(), -1);
            ASSERT_TRUE(held.WaitEntered(1));
            if (deleted) {
                std::erase(InPatch, node);
                Remove(node);
            } else {
                GAsyncResourceManager->Suspend();
                GAsyncResourceManager->Resume();
                node->RemoveDevice(Device());
                EXPECT_EQ(node->GetDeviceResource(0, Device()), nullptr);
            }
            EXPECT_TRUE(held.Release()) << "the drop waited for the held read";
        }
        ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(120.0));
        GAsyncResourceManager->FrameStart();
        EXPECT_EQ(LoggedContaining(cmlMessage, name + ") loaded in"), 0);
        EXPECT_EQ(LoggedContaining(cmlWarning, name), 0);
    }
    // The renderer moved to another monitor: the frame moves its layers to that
    // adapter's device and drops the mesh on the first one, while its read is held.
    {
        fs::copy_file(Folder + "/patches/three.x", Folder + "/patches/moved.x");
        THeldDecodes held;
        auto* node = Add<TKex9XXFileNode>(Root, 100 + std::int32_t(InPatch.size()));
        InPatch.push_back(node);
        node->FilenamePin->SetString(0, "moved.x");
        node->LoadInBackgroundPin->SetValue(0, 1);
        ASSERT_TRUE(node->MeshOutPin->SetLink(Draw->MeshPin, nullptr, true));
        Frame();
        ASSERT_TRUE(held.WaitEntered(1));
        TKex9Device* first = Device();
        WindowOf(Renderer)->MonitorHandle = 1;
        Frame();
        ASSERT_NE(Device(), first);
        EXPECT_EQ(node->GetDeviceResource(0, first), nullptr);
        EXPECT_TRUE(held.Release()) << "the renderer's change of device waited for the held read";
        for (int round = 0; round < 3 && !node->GetMesh(0, Device()); ++round) {
            ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(120.0));
            GAsyncResourceManager->FrameStart();
            Frame();
        }
        EXPECT_TRUE(node->GetMesh(0, Device()));
    }
    // The loader goes on with the next file.
    auto* next = XFile("three.x");
    next->LoadInBackgroundPin->SetValue(0, 1);
    CountedFaces();
    ASSERT_TRUE(GAsyncResourceManager->Thread->WaitIdle(120.0));
    GAsyncResourceManager->FrameStart();
    EXPECT_EQ(CountedFaces(), 36);
}

}  // namespace
}  // namespace zarn::test
