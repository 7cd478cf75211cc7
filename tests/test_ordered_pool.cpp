// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/ordered_pool.h"

#include <QScopeGuard>
#include <QtTest>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>

namespace {

// A job of the tests: its number, the lane it is handed in to, what its work made of it.
struct Job
{
    int number = -1;
    int result = -1;
    unsigned worker = 0;
};

// The hand-shakes between a test and the jobs: each job tells that it started, then waits until the test
// lets it go on, then tells that it is done. The test waits for what it needs; a wait that takes longer
// than a minute has failed.
class Phases
{
public:
    void started(int job) { mark(started_, job); }
    void done(int job) { mark(done_, job); }
    void let_go(int job) { mark(let_go_, job); }
    void let_all_go()
    {
        const std::lock_guard lock(mutex_);
        all_go_ = true;
        changed_.notify_all();
    }

    /// Waits until the test lets `job` go on.
    void wait_to_go(int job)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return all_go_ || let_go_.count(job) != 0; });
    }
    bool wait_started(int job) { return wait_for(started_, job); }
    bool wait_done(int job) { return wait_for(done_, job); }
    bool has_started(int job)
    {
        const std::lock_guard lock(mutex_);
        return started_.count(job) != 0;
    }

private:
    void mark(std::set<int>& phase, int job)
    {
        const std::lock_guard lock(mutex_);
        phase.insert(job);
        changed_.notify_all();
    }
    bool wait_for(const std::set<int>& phase, int job)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return phase.count(job) != 0; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<int> started_;
    std::set<int> done_;
    std::set<int> let_go_;
    bool all_go_ = false;
};

using Pool = OrderedPool<Job>;

// The work of every job: it waits for the test's word, so that the test decides the order in which jobs
// end.
Pool::Work gated_work(Phases& phases)
{
    return [&phases](Job& job, unsigned worker) {
        phases.started(job.number);
        phases.wait_to_go(job.number);
        job.result = job.number * 10;
        job.worker = worker;
        phases.done(job.number);
    };
}

void hand_in(Pool& pool, int number, std::uintptr_t lane)
{
    Job& job = pool.next();
    job.number = number;
    job.result = -1;
    pool.hand_in(lane);
}

// Takes the oldest job back once it is done; its number, or -1 when it never will be.
int take_back(Pool& pool, int& result)
{
    if (!pool.finish_oldest())
        return -1;
    const Job& job = pool.oldest();
    result = job.result;
    const int number = job.number;
    pool.take_back();
    return number;
}

} // namespace

class TestOrderedPool : public QObject
{
    Q_OBJECT

private slots:
    // Jobs that end in the reverse order come back in the order they were handed in.
    void keeps_the_order()
    {
        Phases phases;
        Pool pool(3, 8, gated_work(phases));
        const auto release = qScopeGuard([&] { phases.let_all_go(); });
        for (int i = 0; i < 3; ++i)
            hand_in(pool, i, std::uintptr_t(i + 1));
        for (int i = 0; i < 3; ++i)
            QVERIFY(phases.wait_started(i));
        phases.let_go(2);
        QVERIFY(phases.wait_done(2));
        phases.let_go(1);
        QVERIFY(phases.wait_done(1));
        // The later jobs are done, the oldest is not: it is still the one to take back.
        QVERIFY(!pool.oldest_done());
        QCOMPARE(pool.oldest().number, 0);
        phases.let_go(0);
        for (int i = 0; i < 3; ++i) {
            int result = -1;
            QCOMPARE(take_back(pool, result), i);
            QCOMPARE(result, i * 10);
        }
        QVERIFY(pool.empty());
    }

    // Two jobs fail, the later one first: taking back in order meets the earlier one first; what is under
    // way when the pool closes there still comes back.
    void the_first_failure_in_order_comes_first()
    {
        Phases phases;
        Pool pool(2, 8, gated_work(phases));
        const auto release = qScopeGuard([&] { phases.let_all_go(); });
        const std::set<int> failing = {1, 2};
        for (int i = 0; i < 4; ++i)
            hand_in(pool, i, std::uintptr_t(i + 1));
        QVERIFY(phases.wait_started(0));
        QVERIFY(phases.wait_started(1));
        phases.let_go(0);
        QVERIFY(phases.wait_started(2));
        // Job 2 fails before job 1 does.
        phases.let_go(2);
        QVERIFY(phases.wait_done(2));
        QVERIFY(phases.wait_started(3));
        phases.let_go(1);
        int result = -1;
        int first_failure = -1;
        while (first_failure < 0) {
            const int taken = take_back(pool, result);
            QVERIFY(taken >= 0 && taken < 4);
            if (failing.count(taken))
                first_failure = taken;
        }
        QCOMPARE(first_failure, 1);
        pool.close();
        phases.let_go(3);
        QCOMPARE(take_back(pool, result), 2);
        QCOMPARE(take_back(pool, result), 3);
        QCOMPARE(result, 30);
        QVERIFY(pool.empty());
    }

    // Closing lets the job under way end, and starts none of the others.
    void close_ends_what_is_under_way_and_starts_nothing()
    {
        Phases phases;
        Pool pool(1, 4, gated_work(phases));
        const auto release = qScopeGuard([&] { phases.let_all_go(); });
        for (int i = 0; i < 3; ++i)
            hand_in(pool, i, 1);
        QVERIFY(phases.wait_started(0));
        pool.close();
        phases.let_go(0);
        int result = -1;
        QCOMPARE(take_back(pool, result), 0);
        QCOMPARE(result, 0);
        QCOMPARE(take_back(pool, result), -1);
        QVERIFY(!phases.has_started(1));
        QVERIFY(!phases.has_started(2));
    }

    // A full ring takes nothing more until its oldest job is taken back; its slot then holds the next.
    void a_full_ring_waits_for_its_oldest()
    {
        Phases phases;
        Pool pool(1, 2, gated_work(phases));
        const auto release = qScopeGuard([&] { phases.let_all_go(); });
        QVERIFY(pool.empty());
        hand_in(pool, 0, 1);
        hand_in(pool, 1, 1);
        QVERIFY(pool.full());
        QVERIFY(phases.wait_started(0));
        phases.let_go(0);
        int result = -1;
        QCOMPARE(take_back(pool, result), 0);
        QVERIFY(!pool.full());
        hand_in(pool, 2, 1);
        QVERIFY(pool.full());
        phases.let_go(1);
        phases.let_go(2);
        QCOMPARE(take_back(pool, result), 1);
        QCOMPARE(result, 10);
        QCOMPARE(take_back(pool, result), 2);
        QCOMPARE(result, 20);
        QVERIFY(pool.empty());
    }

    // A free thread takes the oldest job of a lane that no thread works in before an older job of a busy
    // lane.
    void a_busy_lane_waits_for_its_thread()
    {
        Phases phases;
        Pool pool(2, 8, gated_work(phases));
        const auto release = qScopeGuard([&] { phases.let_all_go(); });
        enum : int
        {
            other,
            first_of_a,
            second_of_a,
            first_of_b
        };
        hand_in(pool, other, 3);
        QVERIFY(phases.wait_started(other));
        hand_in(pool, first_of_a, 1);
        QVERIFY(phases.wait_started(first_of_a));
        // Both threads are busy: the next two wait, the first of them in the busy lane.
        hand_in(pool, second_of_a, 1);
        hand_in(pool, first_of_b, 2);
        phases.let_go(other);
        QVERIFY(phases.wait_started(first_of_b));
        QVERIFY(!phases.has_started(second_of_a));
        phases.let_all_go();
        for (const int expected : {other, first_of_a, second_of_a, first_of_b}) {
            int result = -1;
            QCOMPARE(take_back(pool, result), expected);
            QCOMPARE(result, expected * 10);
        }
    }

    // Without threads, the owner does each job as it waits for it, as the worker after the pool's own; a
    // job of lane 0 has no work and is done at once.
    void without_threads_the_owner_works()
    {
        int worked = 0;
        Pool pool(0, 4, [&](Job& job, unsigned worker) {
            ++worked;
            job.result = job.number * 10;
            job.worker = worker;
        });
        hand_in(pool, 0, 0);
        QVERIFY(pool.oldest_done());
        pool.take_back();
        hand_in(pool, 1, 7);
        QVERIFY(!pool.oldest_done());
        QCOMPARE(worked, 0);
        QVERIFY(pool.finish_oldest());
        QCOMPARE(worked, 1);
        QCOMPARE(pool.oldest().result, 10);
        QCOMPARE(pool.oldest().worker, 0u);
    }
};

QTEST_GUILESS_MAIN(TestOrderedPool)
#include "test_ordered_pool.moc"
