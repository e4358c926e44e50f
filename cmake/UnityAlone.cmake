# Files that unity builds compile on their own, because what they include would reach the files
# after them in a shared unit. Paths from the top of the tree, or patterns. Clashing file-local
# names are no reason to be here: they are given names of their own.
set(TARNBY_UNITY_ALONE
    # Includes Xlib, whose macros (None, Status, True, ...) would reach the files after it.
    companions/installer/tests/WizardFlowTest.cpp
    # Xlib's macros (None, Status, Bool, ...) would reach the files compiled after it.
    service/desktop/tests/X11PointerTest.cpp
)
