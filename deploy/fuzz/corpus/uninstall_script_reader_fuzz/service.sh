#!/bin/bash

"/var/lib/Tarnby/Services/ztuninstaller" command=uninstall identifier=com.tarnby.x version=1.0.1

