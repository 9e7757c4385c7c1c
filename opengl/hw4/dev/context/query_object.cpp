/*
 * Counts drawn pixels through the device's query manager. A query object creates its device query
 * at the first begin, writes both edges through one retry loop, and gives the device query back
 * once the result is read. From then on it answers from the stored result, so a handle of 0 means
 * that nothing is left to wait for. A separate switch turns the counting on and off for a
 * context's draws.
 */
#include "opengl/hw4/dev/context/query_object.h"

#include "norl3d/device/context/render_context.h"
#include "norl3d/device/query_manager.h"
#include "opengl/hw4/dev/context/dev_context.h"
#include "opengl/hw4/dev/context/flush.h"
#include "opengl/hw4/dev/kernel/memory_pressure.h"

namespace dev {

using namespace norl3d;

namespace {

// Holds a query of the device from its begin until its result has been read.
class DevQueryObject final : public QueryObject {
 public:
  bool begin(DevContext& context) override {
    result_ = 0;
    // A query whose result was never read still has its handle, and is begun again with it.
    if (handle_ == 0) handle_ = context.device().getQueryManager().createQuery(QueryKind::OCCLUSION);
    return handle_ != 0 && writeEdge(context, &QueryManager::beginQuery);
  }

  bool end(DevContext& context) override { return writeEdge(context, &QueryManager::endQuery); }

  // False while the query's end has not been flushed.
  bool getResult(DevContext& context, u64& result) override {
    if (handle_ != 0) {
      Status status;
      do {
        // Other failures are tried again. When the query is not ready, the handle is kept, so the
        // caller can flush and ask once more.
        status = readResult(context, QueryWait::WAIT);
      } while (status.failed() && !status.has(STATUS_INVALID) && !status.has(STATUS_NOT_READY));
      if (status.failed()) return false;
      release(context);
    }
    result = result_;
    return true;
  }

  bool isResultAvailable(DevContext& context) override {
    // A failure other than not ready also counts as available, so that a caller who polls goes on
    // to getResult and meets the failure there.
    return handle_ == 0 || !readResult(context, QueryWait::REPORT).has(STATUS_NOT_READY);
  }

  void release(DevContext& context) override {
    if (handle_ != 0) context.device().getQueryManager().destroyQuery(std::exchange(handle_, 0));
  }

 private:
  bool writeEdge(DevContext& context, Status (QueryManager::*write)(u32)) const {
    // Stands outside the loop, so that one object sees all the tries.
    LastResortFinish finish;
    for (;;) {
      devMarkWorkPending(context);
      const Status status = (context.device().getQueryManager().*write)(handle_);
      if (status.ok()) return true;
      // The edge is written again after the flush, since this status matches neither of the exits
      // below.
      if (status.has(STATUS_NOT_READY)) devFlush(context, FLUSH_INTERNAL);
      if (status.has(STATUS_INVALID)) return false;
      if (status.has(STATUS_NO_GPU_MEMORY) && !finish.tryOnce(context)) return false;
    }
  }

  Status readResult(DevContext& context, QueryWait wait) {
    QueryResult read;
    RETURN_IF_FAILED(context.device().getQueryManager().getQueryResult(handle_, wait, read));
    // Reached only after a successful read, so a failed one leaves the earlier result alone.
    result_ = read.values[0];
    return STATUS_OK;
  }

  u32 handle_ = 0;
  u64 result_ = 0;
};

// Keeps no depth: a single set turns counting on again, however many clears came before it.
class QueryFlagSwitch final : public QueryCountingSwitch {
 public:
  void set(DevContext& context) override { context.renderContext().setStatisticsEnable(true); }
  void clear(DevContext& context) override { context.renderContext().setStatisticsEnable(false); }
};

constinit DefaultFactory<QueryObject, DevQueryObject> sharedFactory;
constinit QueryFlagSwitch sharedSwitch;

}  // namespace

QueryObjectFactory& queryObjectFactory() { return sharedFactory; }

QueryCountingSwitch& queryFlagSwitch() { return sharedSwitch; }

}  // namespace dev
