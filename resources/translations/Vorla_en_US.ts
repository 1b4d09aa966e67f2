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
    <name>Toolbar</name>
    <message><source>size</source><translation>size</translation></message>
</context>
<context>
    <name>Screenshot</name>
    <message><source>Save to:</source><translation>Save to:</translation></message>
    <message><source>You can move target window to the front.</source><translation>You can move target window to the front.</translation></message>
    <message><source>Start Screenshot</source><translation>Start Screenshot</translation></message>
</context>
<context>
    <name>SettingDialog</name>
    <message><source>Preference</source><translation>Preference</translation></message>
    <message><source>Welcome to Vorla</source><translation>Welcome to Vorla</translation></message>
    <message><source>Now make Vorla work the way you prefer</source><translation>Now make Vorla work the way you prefer</translation></message>
    <message><source>Apply this app in Parlen</source><translation>Apply this app in Parlen</translation></message>
    <message><source>Save to:</source><translation>Save to:</translation></message>
    <message><source>Auto-copy captured image to clipboard</source><translation>Auto-copy captured image to clipboard</translation></message>
    <message><source>Capture Shortcut:</source><translation>Capture Shortcut:</translation></message>
    <message><source>Alert tone when image captured</source><translation>Alert tone when image captured</translation></message>
    <message><source>Launch on startup</source><translation>Launch on startup</translation></message>
    <message><source>Auto-check for updates</source><translation>Auto-check for updates</translation></message>
    <message><source>  Start  </source><translation>  Start  </translation></message>
</context>
<context>
    <name>KeySequenceEdit</name>
    <message><source>Clear Shortcut</source><translation>Clear Shortcut</translation></message>
</context>
<context>
    <name>ComboxSelectDialog</name>
    <message><source>Desktop</source><translation>Desktop</translation></message>
    <message><source>Pictures</source><translation>Pictures</translation></message>
    <message><source>Documents</source><translation>Documents</translation></message>
    <message><source>other</source><translation>other</translation></message>
</context>
<context>
    <name>AboutDialog</name>
    <message><source>About</source><translation>About</translation></message>
    <message><source>Version</source><translation>Version</translation></message>
    <message><source>Checking for updates...</source><translation>Checking for updates...</translation></message>
    <message><source>Update Now</source><translation>Update Now</translation></message>
    <message><source>Vorla is up to date (%1)</source><translation>Vorla is up to date (%1)</translation></message>
    <message><source>Update server not available.</source><translation>Update server not available.</translation></message>
    <message><source>Latest version %1 of Vorla has been detected</source><translation>Latest version %1 of Vorla has been detected</translation></message>
    <message><source>Learn more</source><translation>Learn more</translation></message>
    <message><source>By using this application, you acknowledge and agree to </source><translation>By using this application, you acknowledge and agree to </translation></message>
    <message><source>Terms of Service</source><translation>Terms of Service</translation></message>
    <message><source>.</source><translation>.</translation></message>
    <message><source>Vorla uses some open source and public domain code and&lt;br/&gt; complies with relevant terms.</source><translation>Vorla uses some open source and public domain code and&lt;br/&gt; complies with relevant terms.</translation></message>
</context>
<context>
    <name>UpdateDialog</name>
    <message><source>A new version of Vorla (%1) is available.</source><translation>A new version of Vorla (%1) is available.</translation></message>
    <message><source>Cancel</source><translation>Cancel</translation></message>
    <message><source> Update </source><translation> Update </translation></message>
</context>
</TS>
