<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QObject</name>
    <message><source>Capture</source><translation>Capture</translation></message>
    <message><source>Preferences...</source><translation>Preferences...</translation></message>
    <message><source>About</source><translation>About</translation></message>
    <message><source>Quit</source><translation>Quit</translation></message>
</context>
<context>
    <name>SettingDialog</name>
    <message><source>Preferences</source><translation>Preferences</translation></message>
    <message><source>Welcome to Vorla</source><translation>Welcome to Vorla</translation></message>
</context>
<context>
    <name>AboutDialog</name>
    <message><source>About</source><translation>About</translation></message>
</context>
<context>
    <name>UpdateDialog</name>
    <message><source>Update</source><translation>Update</translation></message>
</context>
</TS>
