#pragma once

namespace zarn {

class TKBasicNode;

// While one lives, Node's pin lists take new pins and changes of order
// unsorted, and are sorted once when the last one for Node goes (whoever made
// the pins tells of the change after that). For many pins made at once:
// each pin put at its place moved every pin behind it, and a group of 10,000
// pins whose places interleave with another group's moved pins 10^8 times.
class TKPinBatch {
public:
    explicit TKPinBatch(TKBasicNode* Node);
    ~TKPinBatch();
    TKPinBatch(const TKPinBatch&) = delete;
    TKPinBatch& operator=(const TKPinBatch&) = delete;

private:
    TKBasicNode* FNode;
};

}  // namespace zarn
