// The still request's transitions as one table: each case a sequence of calls, as the sink (Ask),
// the filter (Cancel) and the pin (Due, Number, Taken) make them, and what is pending after each.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "StillRequest.h"

namespace {

enum class Op {
    Ask,       // SnapOne / SnapMultiple(arg)
    Cancel,    // the filter's Stop
    Take,      // Receive: a still taken for the request pending now
    TakeOld,   // Receive: a still of the request before the last Ask (a request made meanwhile)
};

struct Step {
    Op op;
    int32_t arg;
    int32_t left;       // Left() afterwards
    int32_t requested;  // Requested() afterwards
    bool due;           // Due() afterwards
    int64_t next;       // NextStill() afterwards
};

struct RequestCase {
    const char* what;
    std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& out, const RequestCase& c) { return out << c.what; }

const RequestCase kCases[] = {
    {"nothing asked: nothing due", {{Op::Take, 0, 0, 0, false, 0}}},
    {"SnapOne then one still", {{Op::Ask, 1, 1, 1, true, 0}, {Op::Take, 0, 0, 0, false, 0}, {Op::Take, 0, 0, 0, false, 0}}},
    {"a run of three counts 3, 2, 1, 0 and numbers 0, 1, 2",
     {{Op::Ask, 3, 3, 3, true, 0},
      {Op::Take, 0, 2, 3, true, 1},
      {Op::Take, 0, 1, 3, true, 2},
      {Op::Take, 0, 0, 0, false, 0},
      {Op::Take, 0, 0, 0, false, 0}}},
    {"SnapMultiple(0) cancels", {{Op::Ask, 5, 5, 5, true, 0}, {Op::Ask, 0, 0, 0, false, 0}}},
    {"a negative request is kept as given and captures nothing",
     {{Op::Ask, -8, -8, -8, false, 0}, {Op::Take, 0, -8, -8, false, 0}}},
    {"Stop cancels a run part-way", {{Op::Ask, 4, 4, 4, true, 0}, {Op::Take, 0, 3, 4, true, 1}, {Op::Cancel, 0, 0, 0, false, 0}}},
    {"a new request replaces a run and starts from 0",
     {{Op::Ask, 5, 5, 5, true, 0}, {Op::Take, 0, 4, 5, true, 1}, {Op::Ask, 3, 3, 3, true, 0}, {Op::Take, 0, 2, 3, true, 1}}},
    {"a still of the replaced request does not count against the new one",
     {{Op::Ask, 2, 2, 2, true, 0}, {Op::Ask, 3, 3, 3, true, 0}, {Op::TakeOld, 0, 3, 3, true, 0}}},
    {"a still of a cancelled request does not lower a later one",
     {{Op::Ask, 1, 1, 1, true, 0}, {Op::Cancel, 0, 0, 0, false, 0}, {Op::Ask, 2, 2, 2, true, 0},
      {Op::TakeOld, 0, 2, 2, true, 0}}},
    {"a still taken after Stop leaves nothing below 0",
     {{Op::Ask, 2, 2, 2, true, 0}, {Op::Cancel, 0, 0, 0, false, 0}, {Op::Take, 0, 0, 0, false, 0}}},
    {"INT32_MAX stills are numbered without overflow",
     {{Op::Ask, INT32_MAX, INT32_MAX, INT32_MAX, true, 0}, {Op::Take, 0, INT32_MAX - 1, INT32_MAX, true, 1}}},
};

class StillRequestTable : public testing::TestWithParam<RequestCase> {};

TEST_P(StillRequestTable, Transitions) {
    StillRequest request;
    uint32_t previous = request.Number();
    int index = 0;
    for (const Step& step : GetParam().steps) {
        switch (step.op) {
        case Op::Ask:
            previous = request.Number();
            request.Ask(step.arg);
            EXPECT_NE(previous, request.Number()) << "step " << index << ": every request is a new one";
            break;
        case Op::Cancel:
            request.Cancel();
            break;
        case Op::Take:
            request.Taken(request.Number());
            break;
        case Op::TakeOld:
            request.Taken(previous);
            break;
        }
        EXPECT_EQ(step.left, request.Left()) << "step " << index;
        EXPECT_EQ(step.requested, request.Requested()) << "step " << index;
        EXPECT_EQ(step.due, request.Due()) << "step " << index;
        if (step.due) {
            EXPECT_EQ(step.next, request.NextStill()) << "step " << index;
        }
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, StillRequestTable, testing::ValuesIn(kCases));

TEST(StillRequest, NumbersStayDistinctAcrossTheWrap) {
    StillRequest request;
    uint32_t last = request.Number();
    // The number is only compared for equality: a wrap past 2^32 requests still changes it.
    for (int i = 0; i < 1000; ++i) {
        request.Ask(1);
        EXPECT_NE(last, request.Number());
        last = request.Number();
    }
}

}  // namespace
