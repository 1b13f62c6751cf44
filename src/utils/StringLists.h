// String lists: the platform's string list and the program's two kinds of it.
//
// TKStringList       a list of strings, each with an optional object pointer (not
//                    owned); optionally sorted, with a duplicates rule; compares
//                    ignoring case unless CaseSensitive; standard comma text.
// TKzarnStringList   the same, whose comma text is the spread comma text.
// TKStringListParser the same, filled by splitting a text at one delimiter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utils/Errors.h"

namespace zarn {

class EKStringListError : public EKError {
public:
    explicit EKStringListError(const std::string& message) : EKError(message) {}
};

enum TKDuplicates { dupIgnore, dupAccept, dupError };

class TKStringList {
public:
    TKStringList() = default;
    virtual ~TKStringList() = default;
    TKStringList(const TKStringList&) = default;
    TKStringList& operator=(const TKStringList&) = default;

    int Count() const { return static_cast<int>(FItems.size()); }
    // Index checks raise EKStringListError "List index out of bounds (<index>)".
    const std::string& Get(int index) const;
    const std::string& operator[](int index) const { return Get(index); }
    // Not allowed on a sorted list.
    void Put(int index, const std::string& s);
    void* GetObject(int index) const;
    void PutObject(int index, void* object);

    // Sorted lists insert at the sorted place and follow Duplicates (dupIgnore
    // answers the index of the entry already there); returns the index.
    int Add(const std::string& s) { return AddObject(s, nullptr); }
    int AddObject(const std::string& s, void* object);
    void AddStrings(const TKStringList& other);
    // Not allowed on a sorted list.
    void Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }
    void InsertObject(int index, const std::string& s, void* object);
    void Delete(int index);
    void Clear();
    void Assign(const TKStringList& other);

    // Index of the first entry equal to S under the list's case rule; -1 when none.
    int IndexOf(std::string_view s) const;
    int IndexOfObject(const void* object) const;
    // Sorted lists: binary search; true when found; Index is the entry or the
    // place where S would be inserted.
    bool Find(std::string_view s, int& index) const;

    bool GetSorted() const { return FSorted; }
    void SetSorted(bool value);
    TKDuplicates GetDuplicates() const { return FDuplicates; }
    void SetDuplicates(TKDuplicates value) { FDuplicates = value; }
    bool GetCaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value);
    // Sorts under the list's case rule (stable).
    void Sort();

    // Update brackets nest; nothing in the list itself depends on them.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate() { --FUpdateCount; }
    int UpdateCount() const { return FUpdateCount; }

    // Lines: every item followed by CR LF. SetText splits at CR LF, CR or LF.
    std::string GetText() const;
    void SetText(std::string_view text);

    // The standard comma text (quote character '"'); TKzarnStringList replaces it.
    virtual std::string GetCommaText() const;
    virtual void SetCommaText(std::string_view text);

    // Direct read access to the strings, in order.
    const std::vector<std::string>& Strings() const { return FItems; }

protected:
    int Compare(std::string_view a, std::string_view b) const;

private:
    void CheckIndex(int index) const;

    std::vector<std::string> FItems;
    std::vector<void*> FObjects;
    bool FSorted = false;
    bool FCaseSensitive = false;
    TKDuplicates FDuplicates = dupIgnore;
    int FUpdateCount = 0;
};

// The list whose comma text is the text form of a spread (see CommaText.h).
class TKzarnStringList : public TKStringList {
public:
    std::string GetCommaText() const override;
    void SetCommaText(std::string_view text) override;
};

class TKStringListParser : public TKStringList {
public:
    // Clears the list, then adds one item per run of characters up to the next
    // Delimiter or the end; no quoting, no trimming. Adjacent delimiters give an
    // empty item, a delimiter at the very end gives none, an empty text none.
    void ParseDelimited(std::string_view text, char delimiter);
};

}  // namespace zarn
