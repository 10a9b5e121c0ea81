// The alert queue and its delivery loop, driven by a clock of the test's own.
#include "alerts/alert_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "alert_fixture.h"

namespace zozuv {
namespace {

class AlertLoopTest : public AlertFixture {
 protected:
  FakeSenders fake;

  std::unique_ptr<AlertLoop> loop() { return std::make_unique<AlertLoop>(*mon, fake.senders()); }

  static std::vector<std::int64_t> ids(const std::vector<Event>& evs) {
    std::vector<std::int64_t> out;
    for (const auto& e : evs) out.push_back(e.id);
    return out;
  }
};

TEST_F(AlertLoopTest, WhatTheSettingsLetIntoTheQueue) {
  const std::vector<Event> pass = {event(1, 1, "down"), event(2, 2, "down"), event(3, 1, "up", 30),
                                   event(4, 3, "end", 60), event(5, 2, "up", 5)};
  struct Case {
    const char* name;
    std::function<void(AlertCfg&)> change;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"both kinds, all targets", [](AlertCfg&) {}, {1, 2, 3, 5}},
      {"alerts off", [](AlertCfg& a) { a.enabled = false; }, {}},
      {"no recipient at all",
       [](AlertCfg& a) {
         a.emails.clear();
         a.mobiles.clear();
       },
       {}},
      {"mobiles only", [](AlertCfg& a) { a.emails.clear(); }, {1, 2, 3, 5}},
      {"down only", [](AlertCfg& a) { a.on_up = false; }, {1, 2}},
      {"up only", [](AlertCfg& a) { a.on_down = false; }, {3, 5}},
      {"neither kind", [](AlertCfg& a) { a.on_down = a.on_up = false; }, {}},
      {"only target 2",
       [](AlertCfg& a) {
         a.only = true;
         a.targets = {2, 99};
       },
       {2, 5}},
      {"only, with an empty list", [](AlertCfg& a) { a.only = true; }, {}},
      {"a list without only", [](AlertCfg& a) { a.targets = {2}; }, {1, 2, 3, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlertCfg a = withRecipients();
    c.change(a);
    store(a);
    auto l = loop();
    l->queueAlerts(pass);
    EXPECT_EQ(ids(l->queued()), c.want);
  }
}

TEST_F(AlertLoopTest, EventsDroppedWhileOffDoNotComeBack) {
  AlertCfg a = withRecipients();
  a.enabled = false;
  store(a);
  auto l = loop();
  l->queueAlerts({event(1, 1, "down")});
  a.enabled = true;
  store(a);
  l->queueAlerts({event(2, 1, "up", 10)});
  EXPECT_EQ(ids(l->queued()), (std::vector<std::int64_t>{2}));
  EXPECT_TRUE(l->tick(0) == false && l->tick(60));
  ASSERT_EQ(fake.mails.size(), 1u);
  EXPECT_EQ(fake.mails[0].subject, "هشدار Zozuv: 1 دستگاه وصل شد");
}

TEST_F(AlertLoopTest, TheQueueKeepsTheNewest500) {
  store(withRecipients());
  auto l = loop();
  std::vector<Event> first, second;
  for (int i = 1; i <= 450; ++i) first.push_back(event(i, i, "down"));
  for (int i = 451; i <= 600; ++i) second.push_back(event(i, i, "down"));
  l->queueAlerts(first);
  l->queueAlerts(second);
  auto q = l->queued();
  ASSERT_EQ(q.size(), 500u);
  EXPECT_EQ(q.front().id, 101);
  EXPECT_EQ(q.back().id, 600);
  l->tick(0);
  l->tick(60);
  ASSERT_EQ(fake.mails.size(), 1u);
  EXPECT_EQ(fake.mails[0].subject, "هشدار Zozuv: 500 دستگاه قطع شد");
  EXPECT_NE(fake.mails[0].body.find("T101 (10.0.0.101)، "), std::string::npos);
  EXPECT_EQ(fake.mails[0].body.find("T100 "), std::string::npos);
}

// Wake-ups every 5 s: the first event of a quiet period goes out 60 to 65 s after it was
// queued, later ones join its batch, and two messages are at least 60 s apart.
TEST_F(AlertLoopTest, BatchWindowOnTheFiveSecondWakeUps) {
  store(withRecipients());
  auto l = loop();
  std::vector<double> sentAt;
  auto wakeUps = [&](double from, double to) {
    for (double t = from; t <= to; t += 5) {
      if (l->tick(t)) sentAt.push_back(t);
    }
  };
  wakeUps(0, 20);                         // nothing queued: no window opens
  l->queueAlerts({event(1, 1, "down")});  // at 22
  wakeUps(25, 85);                        // the window opens at 25
  l->queueAlerts({event(2, 2, "down")});  // at 86, right after a message
  wakeUps(90, 95);
  l->queueAlerts({event(3, 3, "down")});  // at 97, joins the open batch
  wakeUps(100, 150);
  l->queueAlerts({event(4, 1, "up", 120)});  // at 150.5
  wakeUps(155, 230);
  EXPECT_EQ(sentAt, (std::vector<double>{85, 150, 215}));
  ASSERT_EQ(fake.mails.size(), 3u);
  EXPECT_EQ(fake.mails[0].subject, "هشدار Zozuv: 1 دستگاه قطع شد");
  EXPECT_EQ(fake.mails[1].subject, "هشدار Zozuv: 2 دستگاه قطع شد");
  EXPECT_EQ(fake.mails[2].subject, "هشدار Zozuv: 1 دستگاه وصل شد");
  EXPECT_EQ(fake.texts.size(), 3u);
  EXPECT_TRUE(l->queued().empty());
}

TEST_F(AlertLoopTest, TheWindowClosesAtSixtySeconds) {
  store(withRecipients());
  auto l = loop();
  l->queueAlerts({event(1, 1, "down")});
  EXPECT_FALSE(l->tick(1000));
  EXPECT_FALSE(l->tick(1059.999));
  EXPECT_TRUE(l->tick(1060));
  EXPECT_FALSE(l->tick(1065)) << "nothing left to send";
}

TEST_F(AlertLoopTest, ThirtyTargetsDownInOnePassMakeOneMessage) {
  store(withRecipients());
  auto l = loop();
  std::vector<Event> pass;
  for (int i = 1; i <= 30; ++i) pass.push_back(event(i, i, "down"));
  l->queueAlerts(pass);
  l->tick(0);
  ASSERT_TRUE(l->tick(60));
  ASSERT_EQ(fake.mails.size(), 1u);
  ASSERT_EQ(fake.texts.size(), 1u);
  const auto& mail = fake.mails[0];
  EXPECT_EQ(mail.to, std::vector<std::string>{"ops@example.org"});
  EXPECT_EQ(mail.subject, "هشدار Zozuv: 30 دستگاه قطع شد");
  EXPECT_NE(mail.body.find("T25 (10.0.0.25)، و 5 مورد دیگر\n"), std::string::npos) << mail.body;
  EXPECT_EQ(mail.body.find("T26"), std::string::npos);
  const auto& sms = fake.texts[0];
  EXPECT_EQ(sms.numbers, std::vector<std::string>{"09121112222"});
  EXPECT_NE(sms.text.find("قطع شد: T1، T2، T3، T4، T5، T6، و 24 مورد دیگر\n"), std::string::npos) << sms.text;
}

TEST_F(AlertLoopTest, AFailedDeliveryIsLoggedAndNeverRetried) {
  store(withRecipients());
  fake.emailError = "اتصال به سرور ایمیل ممکن نشد: boom";
  auto l = loop();
  l->queueAlerts({event(1, 1, "down")});
  l->tick(0);
  EXPECT_TRUE(l->tick(60));
  for (double t = 65; t < 400; t += 5) EXPECT_FALSE(l->tick(t));
  EXPECT_EQ(fake.mails.size(), 1u);
  EXPECT_EQ(fake.texts.size(), 1u);
  EXPECT_NE(data.log().find("send alert: ایمیل: اتصال به سرور ایمیل ممکن نشد: boom\n"), std::string::npos)
      << data.log();
  AlertCfg after = mon->Alerts();
  EXPECT_EQ(after.last_error, "ایمیل: اتصال به سرور ایمیل ممکن نشد: boom");
  EXPECT_EQ(after.last_ok, 0) << "a partial failure counts as a failure in the loop";
}

TEST_F(AlertLoopTest, TheProbeLoopHandsItsEventsOver) {
  targets({target(1, "h1"), target(2, "h2")});
  reopen();
  AlertCfg a = withRecipients();
  a.on_up = false;
  store(a);
  auto l = loop();
  mon->setEventSink([&](const std::vector<Event>& evs) { l->queueAlerts(evs); });
  mon->probe = [](const std::string& host, int) { return host == "h1" ? NAN : 1.0; };
  for (int i = 0; i < 3; ++i) mon->runCycle();  // the third lost probe makes h1 down
  auto q = l->queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].target_id, 1);
  EXPECT_EQ(q[0].kind, "down");
  EXPECT_GT(q[0].id, 0) << "with the id the event log gave it";
}

TEST_F(AlertLoopTest, RunEndsWhenTheMonitorStops) {
  store(withRecipients());
  auto l = loop();
  auto done = std::async(std::launch::async, [&] { l->run(); });
  mon->Stop();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace zozuv
