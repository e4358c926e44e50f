#!/bin/bash
SCRIPT_PATH=${0}
SCRIPT_DIR=`dirname ${0}`
SCRIPT_NAME=`basename ${0}`
WORKING_DIR=`pwd`


echo "Uninstalling com.x v1"

rm -rf "/opt/X/a"
rm -rf "/opt/My App/b c"

