// SPDX-License-Identifier: GPL-3.0-or-later
// The application's icon, from the resources compiled into the program.
#pragma once

#include <QIcon>

QIcon ApplicationIcon();
