package com.example.rot;

/** A class only the test server's class path holds. */
public class ServerGreeter {
    public String greet(String who) {
        return "server greets " + who;
    }

    public static String origin() {
        return "server";
    }
}
