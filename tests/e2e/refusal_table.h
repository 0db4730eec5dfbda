// One row of a table that refuses each changing request of a command in
// turn: the run with nothing refused must succeed, change the controller
// and send the expected number of changing requests; then every refused
// step must say all it changed (the harness's check, with no change left
// unphrased).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/emulator_fixture.h"
#include "support/refusal_steps.h"

// `each` adds checks of the test's own to step i.
inline void ExpectEachRefusedStepReported(EmulatorProcess& emu, const RefusalPlan& plan, size_t expectedSteps,
                                          const std::function<void(size_t, const RefusalStep&)>& each = nullptr) {
  RefusalSteps steps(emu, plan);
  ASSERT_TRUE(steps.Survey());
  const RefusalRun& whole = steps.Unrefused();
  ASSERT_EQ(whole.result.out.find("Command Error"), std::string::npos) << whole.result.out;
  ASSERT_TRUE(whole.Changed()) << whole.result.out;
  std::string sent;
  for (const ChangingRequest& r : steps.Steps()) sent.append(" ").append(plan.changing[r.kind].Name());
  ASSERT_EQ(steps.Steps().size(), expectedSteps) << "changing requests:" << sent << "\n" << whole.result.out;
  for (size_t i = 0; i < steps.Steps().size(); ++i) {
    const RefusalStep step = steps.Refuse(i);
    SCOPED_TRACE(step.Name().append("\n").append(step.result.out));
    const StepCheck check = CheckStep(step, &whole);
    for (const std::string& fault : check.faults) ADD_FAILURE() << fault;
    for (const std::string& change : check.unphrased) ADD_FAILURE() << "a change the test does not expect: " << change;
    if (each) each(i, step);
  }
}
