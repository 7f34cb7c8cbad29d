// The application's icon, from the resources compiled into the program.
#pragma once

#include <QIcon>

QIcon ApplicationIcon();
