rm -rf "/opt/crlf"
rm -rf "/a//b"
rm -rf "/"
"/t" command=uninstall identifier=.. version=1
