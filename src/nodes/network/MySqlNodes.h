// The MySQL nodes: Database (MySQL Network) keeps one connection to a MariaDB
// or MySQL server through its connection thread; Select, Insert, Delete,
// Update and ExecBatch (MySQL) run statements on it, linked to its
// "MySQLDataBase" node pin.
//
// Statements are built from the clause pins as they stand and go to the
// server exactly as built: nothing is quoted, escaped or substituted, so the
// patch writes its SQL literals itself. Only ExecBatch may send several
// statements in one text; anywhere else a ";" chaining a second statement is
// refused by the server. Statements run on the Database node's connection
// thread, one at a time per connection: a node hands its statement over and
// shows "Query running" until the answer is there, a frame or more later;
// the frames go on meanwhile. A node sends no new statement while its last
// one runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/NodePin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/network/MySqlConnection.h"

namespace zarn {

// What a Database node offers the query nodes linked to it.
class IKMySQLDataBase {
public:
    static constexpr KIID IID{"MySQL", "{95DA6A5D-070C-42F4-9007-E5DDE301DE3E}"};
    virtual ~IKMySQLDataBase() = default;
    virtual TKDBConnectionThread* GetConnectionThread() = 0;
};

extern TKNodeSubType* GMySQLOutSubType;  // "MySQL ->": the Database node's output
extern TKNodeSubType* GMySQLInSubType;   // "-> MySQL": the query nodes' input

// The connection thread of the Database node linked to Pin; null when none is.
TKDBConnectionThread* LinkedConnectionThread(TKPin* Pin);

// A query's answer as the field pins take it: one spread of shared texts per
// field. It is made on the connection thread, so that the frame that shows an
// answer, however large its values, hands the pins references only.
struct TKDBAnswer {
    std::vector<std::string> FieldNames;
    std::int32_t RecordCount = 0;
    std::vector<std::vector<TKSharedString>> Columns;  // [field][record]
    std::int32_t FieldCount() const { return static_cast<std::int32_t>(FieldNames.size()); }
    void Clear() { *this = TKDBAnswer(); }
};
// Result's rows as Answer; Result is left empty (its memory freed).
void MakeDBAnswer(TKDBResult& Result, TKDBAnswer& Answer);

class TKMySQLDataBaseNode : public TKNode, public IKMySQLDataBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Database"; }
    static std::string GetCategory(const TKNodeClass&) { return "MySQL"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMySQLDataBaseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override;
    TKDBConnectionThread* GetConnectionThread() override { return FThread.get(); }
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* HostPin;
    TKDiffValuePin* PortPin;
    TKStringPin* DatabasePin;
    TKStringPin* UserNamePin;
    TKStringPin* PasswordPin;
    TKValuePin* ConnectPin;
    TKNodePin* DataBaseOutPin;
    TKStringPin* StatusPin;
    TKValuePin* ConnectedPin;

private:
    std::unique_ptr<TKDBConnectionThread> FThread;
    TKDBSettings FApplied;  // the settings handed to the thread last
    bool FFresh = true;     // the first evaluation hands over every setting
};

class TKMySQLSelectNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Select"; }
    static std::string GetCategory(const TKNodeClass&) { return "MySQL"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMySQLSelectNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    std::int32_t CalcSliceCount() override;
    void PrepareGraph(void* Sender, const TKVariant& Value);
    void OutputPinsChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void DatabaseConnected(void* Sender, const TKVariant& Value);
    void DatabaseDisconnected(void* Sender, const TKVariant& Value);
    const std::string& GetStatement() const { return FStatement; }
    const TKDBAnswer& GetAnswer() const { return FAnswer; }

    TKStringPin* OutputPinsPin;
    TKNodePin* DataBasePin;
    TKStringPin* FieldsPin;
    TKStringPin* TablesPin;
    TKStringPin* JoinPin;
    TKStringPin* WherePin;
    TKStringPin* GroupByPin;
    TKStringPin* OrderByPin;
    TKStringPin* LimitPin;
    TKValuePin* SendQueryPin;
    TKStringPin* StatementPin;
    TKStringPin* StatusPin;
    TKNamedDynamicPinGroup* FieldPins = nullptr;
    TKValuePin* OnDataPin;

private:
    void BuildStatement();
    void SendQuery(TKDBConnectionThread& Thread);
    // The answer of the statement sent, once it is there: true then.
    bool TakeAnswer();
    // The retired, made if need be, with a new addition to come.
    struct TKRetired;
    TKRetired& Retired();
    // FAnswer goes to the retired (it is left empty).
    void RetireAnswer();
    // The statement running is no longer waited for.
    void AbandonJob();
    // At the start of a frame: the retired go to the connection thread to be
    // freed once they have been kept through a whole frame.
    void DisposeRetired();

    std::shared_ptr<TKDBJob> FJob;  // the statement running, if any
    std::shared_ptr<TKDBAnswer> FJobAnswer;  // where the connection thread puts its answer
    // What a new answer replaced: the last answer and the long texts the
    // field pins held. It is freed on the connection thread, a frame after
    // its last addition (pins linked to the field pins have taken the new
    // texts by then): a frame that frees an answer of 100 MB takes as long
    // as one that copies it.
    struct TKRetired {
        std::vector<TKDBAnswer> Answers;
        std::vector<TKSharedString> Texts;
    };
    std::shared_ptr<TKRetired> FRetired;
    bool FRetiredAged = false;  // kept through a whole frame since its last addition
    bool FHasDataset = false;  // while the database pin is linked
    TKDBAnswer FAnswer;        // the last query's rows; no fields after a failure
    bool FSendReady = true;
    bool FNewData = false;
    std::int32_t FRecordCount = 0;
    std::string FStatement;
    std::string FStatus;
};

// The four statement nodes: a statement built from clause pins (ExecBatch: the
// texts given) runs in every frame in which "SendQuery" is on.
class TKMySQLUpdatesNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "MySQL"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMySQLUpdatesNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void PrepareGraph(void* Sender, const TKVariant& Value);
    void DatabaseConnected(void* Sender, const TKVariant& Value);
    void DatabaseDisconnected(void* Sender, const TKVariant& Value);
    const std::string& GetStatement() const { return FStatement; }

    TKNodePin* DataBasePin;
    TKValuePin* SendQueryPin;
    TKStringPin* StatementPin;
    TKStringPin* StatusPin;

protected:
    // Empties the statement; the clause nodes then append theirs.
    virtual void BuildStatement() { FStatement.clear(); }
    // The statement's work on the connection thread (it may keep no
    // reference to the node); a failure raises.
    virtual std::function<void(TKDBConnection&, TKDBResult&)> MakeWork();
    // Pulls the inputs and builds the statement.
    virtual void ReadInputs();
    // "MySQLStatement" from the statement.
    virtual void WriteStatement();
    // A clause input: a single-slice multi-line string.
    TKStringPin* Clause(const std::string& Name, std::int32_t Order, TKStringSubType* SubType = nullptr);

    std::string FStatement;

private:
    std::shared_ptr<TKDBJob> FJob;  // the statement running, if any
    bool FHasDataset = true;
    std::string FStatus;
};

class TKMySQLInsertNode : public TKMySQLUpdatesNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Insert"; }
    TKMySQLInsertNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKStringPin* TablePin;
    TKStringPin* FieldsPin;
    TKStringPin* ValuesPin;

protected:
    void BuildStatement() override;
};

class TKMySQLDeleteNode : public TKMySQLUpdatesNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Delete"; }
    TKMySQLDeleteNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKStringPin* TablePin;
    TKStringPin* WherePin;

protected:
    void BuildStatement() override;
};

class TKMySQLUpdateNode : public TKMySQLUpdatesNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Update"; }
    TKMySQLUpdateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKStringPin* TablePin;
    TKStringPin* SetPin;
    TKStringPin* WherePin;

protected:
    void BuildStatement() override;
};

// ExecBatch: every slice of "MySQLString" is a text of statements separated
// by ";"; they run in order, and the first failure stops the rest, also the
// following slices'.
class TKMySQLSendStringNode : public TKMySQLUpdatesNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ExecBatch"; }
    TKMySQLSendStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKStringPin* MySQLStringPin;

protected:
    std::function<void(TKDBConnection&, TKDBResult&)> MakeWork() override;
    void ReadInputs() override;
    void WriteStatement() override;
};

// Registers the interface name "MySQL", creates the two node sub-types and
// registers Database, Select, Insert, Delete, Update and ExecBatch, in this
// order. Part of the network nodes' unit.
void InitMySQLNodes();
void FinalizeMySQLNodes();

}  // namespace zarn
