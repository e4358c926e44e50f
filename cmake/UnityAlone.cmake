# Files that unity builds compile on their own: each defines a name that another file of its
# target also defines (mostly helpers and constants in anonymous namespaces, which a shared unit
# merges, or overloads of one helper name that a shared unit could silently swap). Paths from the
# top of the tree, or patterns. Making the clashing name unique takes a file off the list.
set(TARNBY_UNITY_ALONE
    # Includes Xlib, whose macros (None, Status, True, ...) would reach the files after it.
    companions/installer/tests/WizardFlowTest.cpp
    # Xlib's macros (None, Status, Bool, ...) would reach the files compiled after it.
    service/desktop/tests/X11PointerTest.cpp
)
