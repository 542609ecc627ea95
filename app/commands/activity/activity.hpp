// What the other features may use of the activity, and the one header through which they
// use it: the interactions' records and mapping (interactions.hpp) and the reminders'
// (reminders.hpp). The today overview and the facts it keeps are the activity's own.
#pragma once

#include "app/commands/activity/interactions.hpp"
#include "app/commands/activity/reminders.hpp"
