// Test doubles shared by the test programs.
