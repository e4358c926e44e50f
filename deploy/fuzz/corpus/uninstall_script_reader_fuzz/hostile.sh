rm -rf "/opt/a\"b\$(touch x)\`id\`\\c"
rm -rf "/opt/$(x)"
rm -rf "/opt/x"; rm -rf /
"/t" command=uninstall identifier=a version=1; reboot
rm -rf "/opt/../etc"
rm -rf "
