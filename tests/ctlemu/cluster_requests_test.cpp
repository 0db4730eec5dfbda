// The cluster service's changes of a disk set in process: a set is not
// deleted while it carries containers the controller runs (and nothing
// changes), its containers taken offline go with it; bringing a set's
// containers online says which stayed offline.
#include <cstring>

#include <gtest/gtest.h>


#include "ctlemu/firmware/dispatch.h"
#include "ctlemu/model/containers.h"
#include "ctlemu/model/model.h"
#include "port/fsa_cluster.h"
#include "support/fib_requests.h"
#include "ctlemu/no_services.h"

namespace ctlemu {
namespace {

// The set "data" (slices 0 and 1, attached here) holds volumes 0 and 1;
// volume 2 lies on slice 2, in no set.
const char* kModel = R"({"adapters":[{"index":0,
  "settings":{"serialNumber":1193046,"serialNumberHigh":16},
  "disks":[{"count":3,"size":"1GiB"}],
  "cluster":{"channels":[{"shared":true,"partnerBus":0}]},
  "diskSets":[{"number":4660,"creator":68720669782,"label":"data","owner":68720669782,"attached":true,
               "slices":[0,1]}],
  "containers":[{"kind":"volume","number":0,"disks":[0],"size":"10MiB"},
                {"kind":"volume","number":1,"disks":[1],"size":"10MiB"},
                {"kind":"volume","number":2,"disks":[2],"size":"10MiB"}]}]})";

constexpr u64 kOwner = 68720669782;
const FSA_DISK_SET kSet{4660, kOwner};

// One controller in process with the requests of the tests.
class Controller {
 public:
  Controller() : model_(LoadModel(json::parse(kModel))), a(model_.adapters.begin()->second) {
    RegisterBuiltinHandlers();
  }
  // The cluster status of a sub-command carrying `record`.
  template <class Record>
  u32 Send(u32 sub, const Record& record) {
    _FIB fib = RequestFib(ClusterCommand, CL_FIB_SIZE, {sub});
    std::memcpy(fib.data + CL_DATA_OFFSET, &record, sizeof(record));
    FibCall call{a, fib, services_};
    EXPECT_EQ(0, DispatchFib(call));
    return FibPayloadWord(fib, 0);
  }
  u32 Delete() {
    _DsDiskSetRecord rq{};
    rq.set = kSet;
    rq.ownerId = kOwner;
    return Send(CL_DELETE_DISK_SET, rq);
  }
  u32 BringOnline() {
    _DsContainersOnline rq{};
    rq.numbers[0] = kSet.number;
    rq.creators[0] = kSet.creatorId;
    rq.count = 1;
    return Send(CL_CONTAINERS_ONLINE, rq);
  }
  // Volumes 0 and 1 go offline with the set, as a detach takes them.
  void Detach() {
    for (u32 n : {0u, 1u}) {
      ASSERT_TRUE(ModelDrainContainer(a, n).Ok());
      ASSERT_TRUE(ModelTakeOffline(a, n).Ok());
    }
    a.diskSets.sets[0].attached = false;
  }
  json Saved() const { return SaveModel(model_); }

 private:
  EmulatorModel model_;

 public:
  AdapterModel& a;

 private:
  NoServices services_;
};

TEST(ClusterRequests, ASetCarryingContainersTheControllerRunsIsNotDeleted) {
  Controller c;
  const json before = c.Saved();
  EXPECT_NE(c.Delete(), u32{CL_STS_OK});
  EXPECT_TRUE(c.Saved() == before) << "the refused delete changed the model";
}

TEST(ClusterRequests, ContainersTakenOfflineGoWithTheirSet) {
  Controller c;
  c.Detach();
  EXPECT_EQ(c.Delete(), u32{CL_STS_OK});
  EXPECT_TRUE(c.a.diskSets.sets.empty());
  EXPECT_TRUE(c.a.containers.offline.empty());
  EXPECT_EQ(c.a.containers.byNumber.size(), 1u);
  EXPECT_TRUE(c.a.disks.list[0].records.empty());
  EXPECT_TRUE(c.a.disks.list[1].records.empty());
}

// The set's containers come back unless a create took their table entries
// meanwhile (the lowest free ones, container 0's first): all (1), some (24)
// or none (26).
TEST(ClusterRequests, BringingContainersOnlineSaysWhichStayedOffline) {
  struct Case {
    u32 creates;
    u32 status;
    size_t offline;
  };
  for (const Case& k : {Case{0, CL_STS_OK, 0}, Case{1, CL_STS_24, 1}, Case{2, CL_STS_26, 2}}) {
    SCOPED_TRACE(k.creates);
    Controller c;
    c.Detach();
    c.a.diskSets.sets[0].attached = true;
    for (u32 i = 0; i < k.creates; ++i) {
      CreateRequest rq;
      rq.number = 3 + i;
      rq.pieces = {CreatePiece{2, CT_ANY_OFFSET, 2048}};
      ASSERT_TRUE(ModelCreateContainer(c.a, rq).Ok());
    }
    EXPECT_EQ(c.BringOnline(), k.status);
    EXPECT_EQ(c.a.containers.offline.size(), k.offline);
  }
}

}  // namespace
}  // namespace ctlemu
