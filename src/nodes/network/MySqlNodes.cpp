#include "nodes/network/MySqlNodes.h"

#include <algorithm>
#include <utility>

#include "core/node/NodeFactory.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/CommaText.h"
#include "utils/Format.h"

namespace zarn {

TKNodeSubType* GMySQLOutSubType = nullptr;
TKNodeSubType* GMySQLInSubType = nullptr;

namespace {

constexpr const char* KOK = TKDBConnectionThread::KOK;
// Texts of a field pin longer than this are freed beside the frame when an
// answer replaces them.
constexpr std::size_t KRetiredLength = 4096;

const std::string& FirstText(const TKStringPin* Pin) {
    static const std::string empty;
    return Pin->SliceCount > 0 ? Pin->GetString(0) : empty;
}

bool FirstBoolean(const TKBasicValuePin* Pin) { return Pin->SliceCount > 0 && Pin->GetBoolean(0); }

// Takes Job's answer once it is there: its status into Status (a statement
// cut off at its deadline is logged against Node too), and true.
bool TakeJob(TKNode& Node, std::shared_ptr<TKDBJob>& Job, std::string& Status) {
    if (!Job || !Job->Done) return false;
    Status = Job->Status;
    if (Job->DeadlinePassed) {
        const TKFormatArg args[] = {Status};
        Node.Log("%s", args, cmlWarning);
    }
    return true;
}

// Abandons the node's job (its answer is no longer wanted).
void Abandon(std::shared_ptr<TKDBJob>& Job) {
    if (Job) Job->Abandoned = true;
    Job.reset();
}

}  // namespace

void MakeDBAnswer(TKDBResult& Result, TKDBAnswer& Answer) {
    Answer.FieldNames = Result.FieldNames();
    Answer.RecordCount = Result.RecordCount();
    Answer.Columns.assign(Answer.FieldNames.size(), {});
    for (std::int32_t f = 0; f < Answer.FieldCount(); ++f) {
        std::vector<TKSharedString>& column = Answer.Columns[static_cast<std::size_t>(f)];
        column.reserve(static_cast<std::size_t>(Answer.RecordCount));
        for (std::int32_t k = 0; k < Answer.RecordCount; ++k) {
            // A long value's own text is taken over, not copied.
            if (std::optional<std::string> text = Result.TakeLongValue(k, f))
                column.push_back(TKSharedString::Adopt(std::move(*text)));
            else
                column.emplace_back(Result.Value(k, f));
        }
    }
    Result.Clear();
}

namespace {

// Before, the pin's text and After, when the pin's text is not empty.
void AppendClause(std::string& Statement, const char* Before, const TKStringPin* Pin,
                  const char* After = "") {
    if (const std::string& text = FirstText(Pin); !text.empty())
        Statement.append(Before).append(text).append(After);
}

void SetFirstText(TKStringPin* Pin, const std::string& Text) {
    if (Pin->SliceCount > 0) Pin->SetString(0, Text);
}

void MarkAllEvaluated(TKNode* Node) {
    for (std::int32_t i = 0; i < Node->Outputs.Count(); ++i) {
        TKPin* pin = Node->Outputs.Get(i);
        pin->MarkAllSlicesChanged();
        pin->CallRangeUpdated(0, pin->SliceCount - 1, true);
    }
}

}  // namespace

TKDBConnectionThread* LinkedConnectionThread(TKPin* Pin) {
    void* obj = nullptr;
    if (!Pin->Supports(&IKMySQLDataBase::IID, obj) || !obj) return nullptr;
    return static_cast<IKMySQLDataBase*>(obj)->GetConnectionThread();
}

// ---------------------------------------------------------------------------
// Database (MySQL Network)

void TKMySQLDataBaseNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "", "Network");
    Info.Warnings = "connects to a database server";
}

TKMySQLDataBaseNode::TKMySQLDataBaseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKMySQLDataBaseNode, Evaluate);
    HostPin = TKStringPin::New(this, "Host", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmSingle);
    PortPin = TKDiffValuePin::New(this, "Port", TKPinMethod(), cmpdInput, GValueIPPort3306, cmpsmSingle);
    DatabasePin =
        TKStringPin::New(this, "Database", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmSingle);
    UserNamePin = TKStringPin::New(this, "UserName", TKPinMethod(), cmpdInput, types->Secret, cmpsmSingle);
    PasswordPin = TKStringPin::New(this, "Password", TKPinMethod(), cmpdInput, types->Secret, cmpsmSingle);
    ConnectPin = TKValuePin::New(this, "Connect", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    // The connection and its state: an empty setting only changes nothing
    // (before, they followed the node to none, and so did the query nodes
    // linked below).
    DataBaseOutPin = TKNodePin::New(this, "MySQLDataBase", evaluate, KMethod(), KMethod(), cmpdOutput,
                                    GMySQLOutSubType, cmpsmSingle);
    StatusPin = TKStringPin::New(this, "MySQLStatus", evaluate, cmpdOutput, types->SingleLine, cmpsmSingle);
    ConnectedPin = TKValuePin::New(this, "Connected", evaluate, cmpdOutput, GValueBoolean, cmpsmSingle);
    KeepOutputCountsOfEmptyNode(*this);
    FThread = std::make_unique<TKDBConnectionThread>();
}

void TKMySQLDataBaseNode::Destroy() {
    FThread.reset();
    TKNode::Destroy();
}

bool TKMySQLDataBaseNode::QueryInterface(TKInterfaceId Id, void*& Obj) {
    return ProvideInterface<IKMySQLDataBase>(this, Id, Obj) || TKNode::QueryInterface(Id, Obj);
}

void TKMySQLDataBaseNode::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    UpdateAllInputs();
    // Compared with what was handed over last rather than by the pins' change
    // flags: a change in a frame that pulled no output is not lost.
    TKDBSettings settings;
    settings.Host = FirstText(HostPin);
    settings.Port = PortPin->SliceCount > 0 ? std::min(PortPin->GetIntegerMin0(0), 65535) : 0;
    settings.Database = FirstText(DatabasePin);
    settings.UserName = FirstText(UserNamePin);
    settings.Password = FirstText(PasswordPin);
    if (FFresh || settings.Host != FApplied.Host)
        FThread->SetLocalHost(settings.Host == "localhost" || settings.Host == "127.0.0.1");
    if (FFresh || settings.Host != FApplied.Host || settings.Port != FApplied.Port ||
        settings.Database != FApplied.Database || settings.UserName != FApplied.UserName ||
        settings.Password != FApplied.Password) {
        FThread->SetSettings(settings);
        FApplied = std::move(settings);
    }
    FFresh = false;
    FThread->Request(FirstBoolean(ConnectPin));
    GetSliceCount();
    SetFirstText(StatusPin, FThread->GetStatus());
    if (ConnectedPin->SliceCount > 0) ConnectedPin->SetValue(0, FThread->IsConnected() ? 1.0 : 0.0);
    MarkAllEvaluated(this);
}

// ---------------------------------------------------------------------------
// Select (MySQL)

void TKMySQLSelectNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "");
    Info.Warnings = "runs statements on a database server";
}

TKMySQLSelectNode::TKMySQLSelectNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    OutputPinsPin = TKStringPin::New(this, "SetOutputPins (FieldName0, Fieldname1)",
                                     ZK_PIN_METHOD(this, TKMySQLSelectNode, OutputPinsChanged),
                                     cmpdConfiguration, types->Code, cmpsmSingle, -100000);
    DataBasePin = TKNodePin::New(
        this, "MySQLDataBase", TKPinMethod(), ZK_METHOD(this, TKMySQLSelectNode, DatabaseConnected),
        ZK_METHOD(this, TKMySQLSelectNode, DatabaseDisconnected), cmpdInput, GMySQLInSubType, cmpsmSingle);
    auto clause = [&](const char* Name, TKStringSubType* SubType) {
        return TKStringPin::New(this, Name, TKPinMethod(), cmpdInput, SubType, cmpsmSingle);
    };
    FieldsPin = clause("Fields", types->Wildcard);
    TablesPin = clause("Tables", types->Multiline);
    JoinPin = clause("Join", types->Multiline);
    WherePin = clause("Where", types->Multiline);
    GroupByPin = clause("Group By", types->Multiline);
    OrderByPin = clause("Order By", types->Multiline);
    LimitPin = clause("Limit", types->Multiline);
    SendQueryPin = TKValuePin::New(this, "SendQuery", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    StatementPin =
        TKStringPin::New(this, "MySQLStatement", TKPinMethod(), cmpdOutput, types->Multiline, cmpsmManual);
    StatusPin =
        TKStringPin::New(this, "MySQLStatus", TKPinMethod(), cmpdOutput, types->Multiline, cmpsmManual);
    TKStringPin* field =
        TKStringPin::New(this, "Field", TKPinMethod(), cmpdOutput, types->SingleLine, cmpsmManual);
    FieldPins = new TKNamedDynamicPinGroup(field, TKPinNamer());
    FieldPins->SetPinNames({GetClassFullName()});
    OnDataPin = EventPin(TKValuePin::New(this, "OnData", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmManual));
    // The rows of the answer, whatever an empty clause spread makes of the
    // node's count (the field pins made for an answer are marked with it).
    KeepOutputCountsOfEmptyNode(*this);
    SetPrepareGraphHandler(ZK_METHOD(this, TKMySQLSelectNode, PrepareGraph));
}

void TKMySQLSelectNode::Destroy() {
    AbandonJob();
    FRetiredAged = true;
    DisposeRetired();
    delete FieldPins;
    FieldPins = nullptr;
    TKNode::Destroy();
}

void TKMySQLSelectNode::BuildStatement() {
    FStatement.clear();
    AppendClause(FStatement, "Select ", FieldsPin, " FROM ");
    AppendClause(FStatement, "", TablesPin, " ");
    AppendClause(FStatement, "", JoinPin, " ");
    AppendClause(FStatement, " WHERE ", WherePin);
    AppendClause(FStatement, " GROUP BY ", GroupByPin);
    AppendClause(FStatement, " ORDER BY ", OrderByPin);
    AppendClause(FStatement, " LIMIT ", LimitPin);
}

// The query runs when the node's slice count is asked for in a frame with
// "SendQuery" on; its rows reach the field pins in the next frame's
// PrepareGraph, and "OnData" tells that frame.
std::int32_t TKMySQLSelectNode::CalcSliceCount() {
    // Every input is single (the database pin too), so pulling them here
    // needs no count of this node.
    UpdateAllInputs();
    // Rebuilt on every count, which costs less than missing a clause change
    // made in a frame that asked for no count.
    BuildStatement();
    if (FHasDataset) {
        // An answer shows in the frame it came in, also when its failure
        // took the connection with it.
        const bool answered = TakeAnswer();
        if (TKDBConnectionThread* thread = LinkedConnectionThread(DataBasePin)) {
            if (FJob)
                FStatus = TKDBConnectionThread::KQueryRunning;
            else if (!thread->IsConnected() && !answered)
                FStatus = TKDBConnectionThread::KNotConnected;
            else if (FirstBoolean(SendQueryPin) && FSendReady)
                SendQuery(*thread);
        }
        if (FAnswer.FieldCount() > 0) {
            const std::vector<std::string>& names = FAnswer.FieldNames;
            for (std::int32_t k = 0; k < FieldPins->GetPinCount(); ++k) {
                TKPin* pin = FieldPins->GetPin(k);
                const bool named = std::find(names.begin(), names.end(), pin->GetName()) != names.end();
                pin->SetManualSliceCount(named ? FRecordCount : 0);
            }
        }
    } else {
        for (std::int32_t k = 0; k < FieldPins->GetPinCount(); ++k)
            FieldPins->GetPin(k)->SetManualSliceCount(FRecordCount);
    }
    StatementPin->SetManualSliceCount(1);
    StatusPin->SetManualSliceCount(1);
    OnDataPin->SetManualSliceCount(1);
    return 1;
}

void TKMySQLSelectNode::SendQuery(TKDBConnectionThread& Thread) {
    FSendReady = false;
    FStatus = TKDBConnectionThread::KQueryRunning;
    FJobAnswer = std::make_shared<TKDBAnswer>();
    FJob = Thread.Submit([statement = FStatement, answer = FJobAnswer](TKDBConnection& Server, TKDBResult& Result) {
        Server.Query(statement, Result);
        MakeDBAnswer(Result, *answer);
    });
}

TKMySQLSelectNode::TKRetired& TKMySQLSelectNode::Retired() {
    if (!FRetired) FRetired = std::make_shared<TKRetired>();
    FRetiredAged = false;
    return *FRetired;
}

void TKMySQLSelectNode::RetireAnswer() {
    if (FAnswer.FieldCount() == 0) return;
    Retired().Answers.push_back(std::move(FAnswer));
    FAnswer.Clear();
}

void TKMySQLSelectNode::AbandonJob() {
    // An answer that came but was not taken is retired; one still being made
    // goes with the job, on the connection thread.
    if (FJob && FJob->Done && FJobAnswer) Retired().Answers.push_back(std::move(*FJobAnswer));
    Abandon(FJob);
    FJobAnswer.reset();
}

void TKMySQLSelectNode::DisposeRetired() {
    if (!FRetired) return;
    if (!std::exchange(FRetiredAged, true)) return;
    // Without a connection thread to hand them to, they go here.
    if (TKDBConnectionThread* thread = LinkedConnectionThread(DataBasePin))
        thread->Dispose(std::move(FRetired));
    FRetired.reset();
}

bool TKMySQLSelectNode::TakeAnswer() {
    if (!TakeJob(*this, FJob, FStatus)) return false;
    // A failed query leaves no rows; the pins keep the last ones.
    RetireAnswer();
    if (FStatus == KOK) {
        FAnswer = std::move(*FJobAnswer);
        FRecordCount = FAnswer.RecordCount;
        FNewData = true;
    }
    FJob.reset();
    FJobAnswer.reset();
    FSendReady = true;
    return true;
}

void TKMySQLSelectNode::PrepareGraph(void*, const TKVariant&) {
    DisposeRetired();
    if (FHasDataset && OnDataPin->SliceCount > 0) {
        const bool write = FNewData && FAnswer.FieldCount() > 0 && FieldPins->GetPinCount() > 0;
        if (write) {
            for (std::int32_t f = 0; f < FAnswer.FieldCount(); ++f) {
                const auto field = static_cast<std::size_t>(f);
                auto* pin = static_cast<TKStringPin*>(FieldPins->FindPin(FAnswer.FieldNames[field]));
                if (!pin) continue;
                const std::vector<TKSharedString>& column = FAnswer.Columns[field];
                const std::int32_t records = std::min(pin->SliceCount, FAnswer.RecordCount);
                for (std::int32_t k = 0; k < records; ++k) {
                    // A long text the pin held is freed beside the frame (short ones cost no
                    // more to free than to write).
                    if (pin->GetString(k).size() > KRetiredLength)
                        Retired().Texts.push_back(pin->GetSharedString(k));
                    pin->SetString(k, column[static_cast<std::size_t>(k)]);
                }
            }
            FNewData = false;
        }
        OnDataPin->SetValue(0, write ? 1.0 : 0.0);
    }
    SetFirstText(StatementPin, FStatement);
    SetFirstText(StatusPin, FStatus);
    MarkAllEvaluated(this);
}

void TKMySQLSelectNode::OutputPinsChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    std::vector<std::string> names;
    for (std::string& name : SplitCommaText(FirstText(OutputPinsPin), StandardQuoteChar)) {
        if (name.empty()) continue;
        // A second pin of a name the node has already would make its links
        // and saved values ambiguous.
        TKPin* same = GetPinByName(name);
        if ((same && FieldPins->Pins.IndexOf(same) < 0) ||
            std::find(names.begin(), names.end(), name) != names.end()) {
            const TKFormatArg args[] = {name};
            Log("output pin name %s is taken; left out", args, cmlWarning);
            continue;
        }
        names.push_back(std::move(name));
    }
    FieldPins->SetPinNames(names);
    KeepOutputCountsOfEmptyNode(*this);
    FNewData = true;
}

void TKMySQLSelectNode::DatabaseConnected(void*, const TKVariant&) {
    if (FHasDataset) return;
    AbandonJob();
    FSendReady = true;
    FHasDataset = true;
    RetireAnswer();
    BuildStatement();
}

void TKMySQLSelectNode::DatabaseDisconnected(void*, const TKVariant&) {
    AbandonJob();
    FSendReady = true;
    FHasDataset = false;
    RetireAnswer();
    FRecordCount = 0;
}

// ---------------------------------------------------------------------------
// The statement nodes

void TKMySQLUpdatesNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "");
    Info.Warnings = "runs statements on a database server";
}

TKMySQLUpdatesNode::TKMySQLUpdatesNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    DataBasePin = TKNodePin::New(
        this, "MySQLDataBase", TKPinMethod(), ZK_METHOD(this, TKMySQLUpdatesNode, DatabaseConnected),
        ZK_METHOD(this, TKMySQLUpdatesNode, DatabaseDisconnected), cmpdInput, GMySQLInSubType, cmpsmSingle);
    SendQueryPin =
        TKValuePin::New(this, "SendQuery", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle, 10);
    StatementPin =
        TKStringPin::New(this, "MySQLStatement", TKPinMethod(), cmpdOutput, types->Multiline, cmpsmNode);
    StatusPin =
        TKStringPin::New(this, "MySQLStatus", TKPinMethod(), cmpdOutput, types->Multiline, cmpsmSingle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKMySQLUpdatesNode, PrepareGraph));
    KeepOutputCountsOfEmptyNode(*this);
}

TKStringPin* TKMySQLUpdatesNode::Clause(const std::string& Name, std::int32_t Order,
                                        TKStringSubType* SubType) {
    return TKStringPin::New(this, Name, TKPinMethod(), cmpdInput,
                            SubType ? SubType : StringTypeLib()->Multiline, cmpsmSingle, Order);
}

void TKMySQLUpdatesNode::ReadInputs() {
    UpdateAllInputs();
    BuildStatement();
}

std::function<void(TKDBConnection&, TKDBResult&)> TKMySQLUpdatesNode::MakeWork() {
    return [statement = FStatement](TKDBConnection& Server, TKDBResult&) { Server.Execute(statement); };
}

void TKMySQLUpdatesNode::WriteStatement() { SetFirstText(StatementPin, FStatement); }

// The statement is sent in every frame in which "SendQuery" is on and the
// last one has ended.
void TKMySQLUpdatesNode::PrepareGraph(void*, const TKVariant&) {
    ReadInputs();
    if (FHasDataset) {
        // An answer shows in the frame it came in, also when its failure
        // took the connection with it.
        const bool answered = TakeJob(*this, FJob, FStatus);
        if (answered) FJob.reset();
        if (TKDBConnectionThread* thread = LinkedConnectionThread(DataBasePin)) {
            if (FJob) {
                FStatus = TKDBConnectionThread::KQueryRunning;
            } else if (!thread->IsConnected()) {
                if (!answered) FStatus = TKDBConnectionThread::KNotConnected;
            } else if (FirstBoolean(SendQueryPin)) {
                FJob = thread->Submit(MakeWork());
                FStatus = TKDBConnectionThread::KQueryRunning;
            }
        }
    }
    GetSliceCount();
    WriteStatement();
    SetFirstText(StatusPin, FStatus);
    MarkAllEvaluated(this);
}

void TKMySQLUpdatesNode::DatabaseConnected(void*, const TKVariant&) {
    if (FHasDataset) return;
    Abandon(FJob);
    FHasDataset = true;
    BuildStatement();
}

void TKMySQLUpdatesNode::DatabaseDisconnected(void*, const TKVariant&) {
    Abandon(FJob);
    FHasDataset = false;
}

void TKMySQLUpdatesNode::Destroy() {
    Abandon(FJob);
    TKNode::Destroy();
}

TKMySQLInsertNode::TKMySQLInsertNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMySQLUpdatesNode(Class, ParentPatch, NodeId) {
    TablePin = Clause("Table", 1);
    FieldsPin = Clause("Fields", 2);
    ValuesPin = Clause("Values", 3);
}

// INSERT INTO t (a,b) VALUES (1,2)
void TKMySQLInsertNode::BuildStatement() {
    TKMySQLUpdatesNode::BuildStatement();
    AppendClause(FStatement, "INSERT INTO ", TablePin, " ");
    AppendClause(FStatement, "", FieldsPin);
    AppendClause(FStatement, " VALUES ", ValuesPin);
}

TKMySQLDeleteNode::TKMySQLDeleteNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMySQLUpdatesNode(Class, ParentPatch, NodeId) {
    TablePin = Clause("Table", 1);
    WherePin = Clause("Where", 2, StringTypeLib()->Condition);
}

// DELETE FROM t WHERE 1=0: the default condition deletes nothing.
void TKMySQLDeleteNode::BuildStatement() {
    TKMySQLUpdatesNode::BuildStatement();
    AppendClause(FStatement, "DELETE FROM ", TablePin);
    AppendClause(FStatement, " WHERE ", WherePin);
}

TKMySQLUpdateNode::TKMySQLUpdateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMySQLUpdatesNode(Class, ParentPatch, NodeId) {
    TablePin = Clause("Table", 1);
    SetPin = Clause("Set", 2);
    WherePin = Clause("Where", 3);
}

void TKMySQLUpdateNode::BuildStatement() {
    TKMySQLUpdatesNode::BuildStatement();
    AppendClause(FStatement, "UPDATE ", TablePin);
    AppendClause(FStatement, " SET ", SetPin);
    AppendClause(FStatement, " WHERE ", WherePin);
}

// ---------------------------------------------------------------------------
// ExecBatch (MySQL)

TKMySQLSendStringNode::TKMySQLSendStringNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKMySQLUpdatesNode(Class, ParentPatch, NodeId) {
    MySQLStringPin = TKStringPin::New(this, "MySQLString", TKPinMethod(), cmpdInput,
                                      StringTypeLib()->LongText, cmpsmNode, 1);
}

void TKMySQLSendStringNode::ReadInputs() { UpdateAllInputs(); }

// A slice of nothing but blanks holds no statement and is passed over (the
// server would call it an empty query).
std::function<void(TKDBConnection&, TKDBResult&)> TKMySQLSendStringNode::MakeWork() {
    std::vector<std::string> batches;
    for (std::int32_t i = 0; i < MySQLStringPin->SliceCount; ++i) {
        const std::string& text = MySQLStringPin->GetString(i);
        if (std::all_of(text.begin(), text.end(), [](unsigned char C) { return C <= ' '; })) continue;
        batches.push_back(text);
    }
    return [batches = std::move(batches)](TKDBConnection& Server, TKDBResult&) {
        for (const std::string& text : batches) Server.ExecuteBatch(text);
    };
}

void TKMySQLSendStringNode::WriteStatement() {
    const std::int32_t count = std::min(StatementPin->SliceCount, MySQLStringPin->SliceCount);
    for (std::int32_t i = 0; i < count; ++i) StatementPin->SetString(i, MySQLStringPin->GetSharedString(i));
}

// ---------------------------------------------------------------------------

void InitMySQLNodes() {
    std::string known;
    if (!GetInterfaceRegister()->GetName(&IKMySQLDataBase::IID, known))
        GetInterfaceRegister()->Register(&IKMySQLDataBase::IID, "MySQL");
    if (!GMySQLOutSubType) GMySQLOutSubType = new TKNodeSubType({&IKMySQLDataBase::IID}, {}, "MySQL ->");
    if (!GMySQLInSubType) GMySQLInSubType = new TKNodeSubType({}, {&IKMySQLDataBase::IID}, "-> MySQL");
    GNodeFactory->Register<TKMySQLDataBaseNode>();
    GNodeFactory->Register<TKMySQLSelectNode>();
    GNodeFactory->Register<TKMySQLInsertNode>();
    GNodeFactory->Register<TKMySQLDeleteNode>();
    GNodeFactory->Register<TKMySQLUpdateNode>();
    GNodeFactory->Register<TKMySQLSendStringNode>();
}

void FinalizeMySQLNodes() {
    delete GMySQLInSubType;
    delete GMySQLOutSubType;
    GMySQLInSubType = GMySQLOutSubType = nullptr;
}

}  // namespace zarn
