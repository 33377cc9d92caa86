/*
 * Tests the admission table by replaying scripted steps of connect, judge, request start, request
 * end, connection end and stop. After each script the test checks the counts of connections, of
 * connections not yet judged, and of running requests. The cases pin down the limits: at most
 * eight unjudged connections, at most sixteen in all, and a slot held until both the connection
 * and its request have ended.
 */
#include "bridge/admission_table.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <vector>

namespace mevaro {
namespace {

using Id = BridgeAdmissionTable::ConnectionId;

enum class Op { admit, judge, begin, requestEnded, connectionEnded, stop };

struct Step {
  Op op;
  Id id = 0;
  bool ok = true;         // admit: accepted; begin: recorded; connectionEnded: a request to stop
  Id evicted = 0;         // admit: the connection evicted for it, 0 for none
  std::size_t stops = 0;  // stop: the running requests to stop
};

// Connections 1..n: admitted, judged and, with `running`, each with a request.
std::vector<Step> fill(Id n, bool running) {
  std::vector<Step> steps;
  for (Id id = 1; id <= n; ++id) {
    steps.push_back({Op::admit, id});
    steps.push_back({Op::judge, id});
    if (running) steps.push_back({Op::begin, id});
  }
  return steps;
}

// The left operand is taken by value, so the cases can append a case's own steps to a fill()
// result.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(BridgeAdmissionTableTest, FollowsConnectJudgeAndCloseEvents) {
  static const struct {
    const char* name;
    std::vector<Step> steps;
    std::size_t connections;
    std::size_t unauthorized;
    int inFlight;
  } kCases[] = {
      {"eight silent connections: a ninth evicts the oldest",
       {{Op::admit, 1},
        {Op::admit, 2},
        {Op::admit, 3},
        {Op::admit, 4},
        {Op::admit, 5},
        {Op::admit, 6},
        {Op::admit, 7},
        {Op::admit, 8},
        {Op::admit, 9, true, 1}},
       8,
       8,
       0},
      {"a judged connection is never evicted",
       {{Op::admit, 1},
        {Op::admit, 2},
        {Op::judge, 1},
        {Op::admit, 3},
        {Op::admit, 4},
        {Op::admit, 5},
        {Op::admit, 6},
        {Op::admit, 7},
        {Op::admit, 8},
        {Op::admit, 9},
        {Op::admit, 10, true, 2}},
       9,
       8,
       0},
      {"sixteen judged connections refuse a seventeenth",
       fill(16, false) + std::vector<Step>{{Op::admit, 17, false}}, 16, 0, 0},
      {"a full table with one unjudged connection evicts it for a newcomer",
       fill(15, false) + std::vector<Step>{{Op::admit, 16}, {Op::admit, 17, true, 16}}, 16, 1, 0},
      {"an answered connection frees its slot",
       fill(16, true) + std::vector<Step>{{Op::requestEnded, 3},
                                          {Op::connectionEnded, 3, false},
                                          {Op::admit, 17}},
       16, 1, 15},
      {"a client that leaves keeps its slot until its request has ended",
       fill(16, true) + std::vector<Step>{{Op::connectionEnded, 3, true},
                                          {Op::connectionEnded, 3, false},
                                          {Op::admit, 17, false},
                                          {Op::begin, 3, false},
                                          {Op::requestEnded, 3},
                                          {Op::admit, 18}},
       16, 1, 15},
      {"a connection closed before its request started frees its slot at once",
       fill(16, false) + std::vector<Step>{{Op::connectionEnded, 5, false},
                                           {Op::begin, 5, false},
                                           {Op::admit, 17}},
       16, 1, 0},
      {"ending a request or a connection twice changes nothing",
       fill(2, true) + std::vector<Step>{{Op::requestEnded, 1},
                                         {Op::requestEnded, 1},
                                         {Op::connectionEnded, 1, false},
                                         {Op::connectionEnded, 1, false}},
       1, 0, 1},
      {"stop refuses newcomers and stops running requests, whose count falls as they end",
       fill(3, true) + std::vector<Step>{{Op::admit, 4},
                                         {Op::connectionEnded, 2, true},
                                         {Op::stop, 0, true, 0, 2},
                                         {Op::admit, 5, false},
                                         {Op::connectionEnded, 1, false},
                                         {Op::requestEnded, 2}},
       2, 0, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    BridgeAdmissionTable table;
    // operator[] creates an empty stop source for a connection the first time it is used, and
    // std::map keeps each one at a fixed address for the table to use.
    std::map<Id, std::stop_source> requests;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i) + ", connection " + std::to_string(step.id));
      switch (step.op) {
        case Op::admit: {
          const auto admission = table.admit(step.id);
          EXPECT_EQ(admission.accepted, step.ok);
          EXPECT_EQ(admission.evicted.value_or(0), step.evicted);
          break;
        }
        case Op::judge:
          table.judge(step.id);
          break;
        case Op::begin:
          // The table receives this connection's stop source, so the source it later returns can
          // be checked against it.
          EXPECT_EQ(table.beginRequest(step.id, requests[step.id]), step.ok);
          break;
        case Op::requestEnded:
          table.requestEnded(step.id);
          break;
        case Op::connectionEnded: {
          const auto stop = table.connectionEnded(step.id);
          // ASSERT stops the case here, so a missing stop source is never dereferenced below.
          ASSERT_EQ(stop.has_value(), step.ok);
          // The very request of that connection is the one to stop.
          if (stop) {
            // std::stop_source compares equal only when both share one stop state, so this checks
            // that the table handed back this connection's own source and not a copy of another.
            EXPECT_TRUE(*stop == requests[step.id]);
          }
          break;
        }
        case Op::stop:
          EXPECT_EQ(table.stop().size(), step.stops);
          break;
      }
    }
    EXPECT_EQ(table.connectionCount(), c.connections);
    EXPECT_EQ(table.unauthorizedCount(), c.unauthorized);
    EXPECT_EQ(table.requestsInFlight(), c.inFlight);
  }
}

}  // namespace
}  // namespace mevaro
