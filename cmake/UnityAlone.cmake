# Files that unity builds compile on their own: each defines a name that another file of its
# target also defines (mostly helpers and constants in anonymous namespaces, which a shared unit
# merges, or overloads of one helper name that a shared unit could silently swap). Paths from the
# top of the tree, or patterns. Making the clashing name unique takes a file off the list.
set(TARNBY_UNITY_ALONE
    companions/installer/tests/WizardFlowTest.cpp
    platform/desktop/GtkNativeDialog.cpp
    service/accounts/UserControllerSignIn.cpp
    service/accounts/VeltroAccount.cpp
    service/accounts/tests/SignInTest.cpp
    service/accounts/tests/SubscriptionApiTest.cpp
    service/analytics/AnalyticsControllerBase.cpp
    service/analytics/AnalyticsDb.cpp
    service/analytics/AnalyticsDbReader.cpp
    service/analytics/AnalyticsEvents.cpp
    service/analytics/AnalyticsWriter.cpp
    service/analytics/tests/AnalyticsControllerTest.cpp
    # Xlib's macros (None, Status, Bool, ...) would reach the files compiled after it.
    service/desktop/tests/X11PointerTest.cpp
    service/resources/LauncherResource.cpp
    service/resources/PasteboardResource.cpp
    service/resources/ResourceMapHandler.cpp
    service/resources/SupportPackageResource.cpp
    service/resources/SystemResourceHandler.cpp
    service/resources/qvo/ServiceResource.cpp
    service/resources/tests/SupportPackageResourceTest.cpp
    service/resources/tests/WebHelperResourcesTest.cpp
    # The end-to-end tests repeat their fixtures' constants and helpers file by file.
    tests/e2e/*.cpp
)
