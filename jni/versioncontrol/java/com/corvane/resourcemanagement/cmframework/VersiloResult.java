package com.corvane.resourcemanagement.cmframework;

/** Receives the output text of a {@link VersiloConnection} action. */
public class VersiloResult {
    private String message;

    public void setMessage(String message) {
        this.message = message;
    }

    public String getMessage() {
        return message;
    }
}
